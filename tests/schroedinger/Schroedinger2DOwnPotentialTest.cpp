// A Schroedinger 2D wave function that is its own vector potential evolves
// as one storage-order pass per substep, whatever the lanes and the heap.
#include "OwnPotentialEvolution.h"
#include "TSchroedinger2D.h"

namespace {

class Schroedinger2DOwnPotentialEvolution : public optest::OwnPotentialEvolutionTest {};

TEST_P(Schroedinger2DOwnPotentialEvolution, EveryLaneChoiceGivesTheStorageOrderPass) {
    ExpectStorageOrder([](long scalar, long vector) -> TOperator* {
        return new TSchroedinger2D(scalar, vector, 0, 1.1f, 0.7f, 0.9f);
    }, false);
}

INSTANTIATE_TEST_SUITE_P(Cases, Schroedinger2DOwnPotentialEvolution,
                         ::testing::ValuesIn(optest::kOwnPotentialCases), optest::OwnPotentialCaseName);

}  // namespace
