// fuzz_getopt.cpp - the option scanner over arbitrary argument vectors and option letters.
//
// The input's words are split at 0 bytes: the first is the option letters, the rest the
// argument vector after the program's name; a word may be empty, and a 0xFF byte stands for
// a null slot inside the vector. Every vector meets a fresh scanner, as in a new process.
// The scanner's answers, letters and value slots must be those of the scanning rules
// worked out again here, and no call may read past the vector's terminating null.
#include "fuzz_check.h"
#include "testlib/setup_internal.h"
#include "testlib/tlib.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

void check(bool holds, const char* what) { fuzzCheck("fuzz_getopt", holds, what); }

// The rules: skip words that do not begin with '-' (and null slots), stop at the end, and
// match only the second character against the letters; a miss stays on its word.
struct ModelScanner {
    int next = 1;
    int scan(int argc, char** argv, const char* letters, char* letter, int* valueIndex)
    {
        while (next < argc && (argv[next] == NULL || argv[next][0] != '-')) next++;
        if (next >= argc) return 0;
        for (const char* l = letters; *l != '\0'; l++) {
            if (*l == argv[next][1]) {
                *letter = *l;
                next++;
                *valueIndex = next;
                return 1;
            }
        }
        return -1;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words(1);
    std::vector<bool> nullSlot(1, false);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            words.emplace_back();
            nullSlot.push_back(false);
        } else if (data[i] == 0xFF && words.back().empty()) {
            nullSlot.back() = true;
        } else {
            words.back() += char(data[i]);
        }
    }
    const std::string letters = words[0];
    // Each word in a block of its own, so a read past its terminator is an overflow.
    std::vector<char*> argv;
    argv.push_back(strdup("trishade"));
    for (size_t w = 1; w < words.size(); w++)
        argv.push_back(nullSlot[w] ? NULL : strdup(words[w].c_str()));
    const int argc = int(argv.size());
    argv.push_back(NULL);
    char** vector = (char**)malloc(argv.size() * sizeof(char*));
    memcpy(vector, argv.data(), argv.size() * sizeof(char*));
    char* letterBlock = strdup(letters.c_str());

    optionScannerReset();
    ModelScanner model;
    // Each 1 moves past a word, so argc calls end any scan; one more shows where it rests.
    for (int call = 0; call <= argc + 1; call++) {
        char letter = '?', modelLetter = '?';
        char** value = NULL;
        int valueIndex = -1;
        const int found = tlGetOpt(argc, vector, letterBlock, &letter, &value);
        const int expected = model.scan(argc, vector, letterBlock, &modelLetter, &valueIndex);
        check(found == expected, "the scanner's answer");
        if (found == 1) {
            check(letter == modelLetter, "the letter");
            check(value == vector + valueIndex, "the value slot");
            check(valueIndex <= argc, "a value slot past the terminating null");
        } else {
            check(letter == '?' && value == NULL, "an answer other than 1 wrote its results");
        }
    }

    free(letterBlock);
    free(vector);
    for (char* word : argv) free(word);
    return 0;
}
