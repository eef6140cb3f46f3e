// Feeds arbitrary bytes through the converter as the program runs it (the first record read
// before anything is written, then the program's own record loop, which takes records in
// standard form to the fast path and the others to the reader and the writer), over
// in-memory streams, and checks what the program promises for every input:
// - the run ends with 0, 2, 3 or 4, and a record read whole leaves Length at most 16;
// - the text is empty when the first record fails, else the opening line and whole blocks,
//   the array closed exactly when an end-of-file record was read;
// - the same status and text whether the source is read in large chunks or in small ones, so
//   that records are cut at every place, and with the wide kernel or the portable one;
// - where the input has no "0x" prefix in it, the same status and text as the model, a
//   converter written with the standard formatted input and output functions.
// The sanitizers it is built with catch every access out of bounds, and its assertions any
// read outside the text read so far. Built as ostrel_fuzz_small, with chunks of 64 bytes, it
// moves the text within small inputs, as real chunks do once in 256 KiB.
#include "../../src/chunks.h"
#include "../in_memory.h"
#include "../model.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

struct Run {
    int status;
    std::string text;
};

Run convert(const uint8_t *bytes, size_t size, size_t readSize, bool wide) {
    MEMORY_RUN run = convertInMemory(bytes, size, readSize, wide);
    check(run.opened, "streams open");
    check(run.status != OUTCOME_OK || run.finalLength <= MAX_DATA, "Length at most 16");
    check(run.status == OUTCOME_OK || run.status == OUTCOME_NO_COLON ||
              run.status == OUTCOME_BAD_PREAMBLE || run.status == OUTCOME_TOO_LONG,
          "the outcome is success or a record's cause");
    check(run.written, "in-memory writes succeed");
    return {run.status, run.text};
}

bool endsWith(const std::string &text, const char *end) {
    size_t size = strlen(end);
    return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    Run whole = convert(bytes, size, CHUNK_SIZE, true);
    bool closed = endsWith(whole.text, "};\n");
    check(closed == (whole.status == OUTCOME_OK),
          "array closed exactly after an end-of-file record");
    check(whole.text.empty() || whole.text.compare(0, strlen(modelHeader), modelHeader) == 0,
          "text begins with the opening line");
    check(whole.text.empty() || closed || whole.text == modelHeader ||
              endsWith(whole.text, "    },\n"),
          "an open array ends after a whole block");

    // Small reads cut records everywhere; their size comes from the input, so that the fuzzer
    // explores it too.
    size_t readSize = 1 + (size == 0 ? 0 : bytes[size / 2] % 50);
    for (bool wide : {true, false}) {
        Run cut = convert(bytes, size, readSize, wide);
        check(cut.status == whole.status && cut.text == whole.text,
              "the same result for any read size and kernel");
    }
    Run portable = convert(bytes, size, CHUNK_SIZE, false);
    check(portable.status == whole.status && portable.text == whole.text,
          "the portable kernel gives the wide kernel's result");

    if (modelCanJudge(std::string(reinterpret_cast<const char *>(bytes), size))) {
        MODEL_RUN reference = modelConvert(bytes, size);
        check(whole.status == reference.status, "status as the model's");
        check(whole.text == reference.text, "text as the model's");
    }
    return 0;
}
