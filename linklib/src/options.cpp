/*
 * Splits an option string into command-line-style words and picks the four link options out of a
 * word list. SplitWords writes each word into caller storage with its quotes and escapes removed
 * and a NUL after it. ParseLinkOptions then stores pointers to those words in LinkOptions without
 * copying them, so the storage and word list must outlive the options.
 */
#include "options.h"

#include <stdio.h>
#include <strings.h>

#include "errors.h"

int SplitWords(const char* text, char* storage, const char** words, int maxWords) {
    int count = 0;
    const char* p = text;
    char* out = storage;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (!*p) return count;
        // A word remains but the words array is full, so the whole split fails rather than
        // dropping words.
        if (count == maxWords) return -1;
        words[count++] = out;
        char quote = 0;
        while (*p) {
            char c = *p;
            if (quote) {
                if (c == quote) quote = 0;
                else if (c == '\\' && quote == '"' && p[1]) *out++ = *++p;
                else *out++ = c;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '\\' && p[1]) {
                *out++ = *++p;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                break;
            } else {
                *out++ = c;
            }
            ++p;
        }
        // The text ended inside a quote, as in `a "b`, which gives -1.
        if (quote) return -1;
        *out++ = 0;
    }
}

int ParseLinkOptions(int count, const char* const* words, LinkOptions* options, char* detail,
                     size_t detailSize) {
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        if (!word) continue;
        const char** slot = nullptr;
        if (strcasecmp(word, "-linkname") == 0) slot = &options->name;
        else if (strcasecmp(word, "-linkmode") == 0) slot = &options->mode;
        else if (strcasecmp(word, "-linkprotocol") == 0) slot = &options->protocol;
        else if (strcasecmp(word, "-linkhost") == 0) slot = &options->host;
        if (!slot) continue;
        // A flag as the last word, or followed by a null word, has no value: {"-linkname"} with
        // count 1 fails. A repeated flag simply overwrites the earlier value.
        if (i + 1 >= count || !words[i + 1]) {
            snprintf(detail, detailSize, "the option %s needs a value", word);
            return kErrorBadOptions;
        }
        *slot = words[++i];
    }
    return kErrorNone;
}
