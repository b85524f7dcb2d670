// Link options from a command line or one option string.
#pragma once

#include <stddef.h>

struct LinkOptions {
    const char* name = nullptr;
    const char* mode = nullptr;
    const char* protocol = nullptr;
    const char* host = nullptr;
};

// Words of a text split like a command line: blanks separate words, double
// or single quotes group, a backslash takes the next character literally.
// The words point into `storage` (at least strlen(text) + 1 bytes).
// Returns the word count, or -1 for an unbalanced quote or too many words.
int SplitWords(const char* text, char* storage, const char** words, int maxWords);

// Picks the link options out of a word list; other words are ignored.
// Returns 0, or an error code with `detail` filled in.
int ParseLinkOptions(int count, const char* const* words, LinkOptions* options, char* detail,
                     size_t detailSize);
