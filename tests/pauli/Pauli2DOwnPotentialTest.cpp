// A Pauli 2D wave function that is its own vector potential evolves as one
// storage-order pass per substep, whatever the lanes and the heap.
#include "OwnPotentialEvolution.h"
#include "TPauli2D.h"

namespace {

class Pauli2DOwnPotentialEvolution : public optest::OwnPotentialEvolutionTest {};

TEST_P(Pauli2DOwnPotentialEvolution, EveryLaneChoiceGivesTheStorageOrderPass) {
    ExpectStorageOrder([](long scalar, long vector) -> TOperator* {
        return new TPauli2D(scalar, vector, 0, 1.1f, 0.7f, 0.9f);
    }, true);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pauli2DOwnPotentialEvolution,
                         ::testing::ValuesIn(optest::kOwnPotentialCases), optest::OwnPotentialCaseName);

}  // namespace
