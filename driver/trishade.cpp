// trishade.cpp - board test: one Gouraud-shaded triangle per frame, corners pure red, green
// and blue, under a text console, until a key or the frame count ends the run.
#include "testlib/driver_frame.h"
#include "testlib/tlib.h"

#include <stdio.h>
#include <stdlib.h>

static const char name[] = "trishade";
static const char purpose[] = "draws gouraud shaded triangle";
static const char usage[] = "-n <frames> -r <res> -d <filename>";

// Exit statuses: the driver's own choice, so that a script can tell a run that did all it
// was asked from one whose dump is missing, a bad command line, or a run whose messages were
// lost. A missing dump is told before lost messages: its message may be among those lost.
enum { exitRun = 0, exitDumpNotWritten = 1, exitUsage = 2, exitOutputNotWritten = 3 };

static const char* version;

// The count as atoi reads it (blanks, a sign, digits), with the overflow that atoi leaves
// undefined held at the ends of the counter's range: a huge count stays a limit.
static int32_t frameCount(const char* text)
{
    const long long count = strtoll(text, NULL, 10);
    if (count > INT32_MAX) return INT32_MAX;
    if (count < INT32_MIN) return INT32_MIN;
    return (int32_t)count;
}

// The board type; only type 2 needs its clip window set again before every frame.
int32_t hwconfig;

static int printUsage(void)
{
    char* list = tlGetResolutionList();
    printf("Unrecognized command line argument\n");
    printf("%s %s\n", name, usage);
    // Without the list block the usage still reads whole, with the list left empty.
    printf("Available resolutions:\n%s\n", list != NULL ? list : "");
    free(list);
    fflush(stdout);
    return exitUsage;
}

// Screen sizes are whole pixels in the table; the cut towards zero only drops the float.
static uint32_t wholePixels(float pixels) { return (uint32_t)pixels; }
static uint16_t dumpPixels(float pixels) { return (uint16_t)wholePixels(pixels); }

int main(int argc, char** argv)
{
    int32_t resolution = 7; // "640x480"
    float width = 640.0f;
    float height = 480.0f;
    int32_t frames = -1; // no limit
    int dumpPending = 0;
    int dumpFailed = 0;
    // The value word itself, which lives as long as the process: any name the system
    // accepts is written as given, never cut short to fit a buffer.
    const char* dumpFileName = "";

    grVexilInit();
    hwconfig = tlZelvoType();

    char letter;
    char** valueSlot;
    int found;
    while ((found = tlGetOpt(argc, argv, "nrd", &letter, &valueSlot)) != 0) {
        if (found < 0) return printUsage();
        // An option as the last word has no value word: as bad a command line as an
        // unknown letter.
        const char* value = *valueSlot;
        if (value == NULL) return printUsage();
        switch (letter) {
        case 'n':
            frames = frameCount(value);
            break;
        case 'r':
            resolution = tlGetResolutionConstant(value, &width, &height);
            break;
        case 'd':
            dumpPending = 1;
            frames = 1;
            dumpFileName = value;
            break;
        }
    }

    tlSetScreen(width, height);
    version = grGetString(VX_VERSION);

    printf("%s:\n%s\n", name, purpose);
    printf("%s\n", version != NULL ? version : "");
    printf("Resolution: %s\n", tlGetResolutionString(resolution));
    // Exactly -1: a count below it (a value word such as " -5") runs without limit and
    // without the prompt.
    if (frames == -1) {
        printf("Press A Key To Begin Test.\n");
        fflush(stdout);
        tlGetCH();
    }
    fflush(stdout);

    const uint32_t clearDepth = openDriverScreen(tlGethWnd(), resolution);

    for (;;) {
        if (frames == 0) break;
        if (frames > 0) frames--;
        if (!tlOkToRender()) break;

        if (hwconfig == 2) {
            tlGetDimsByConst(resolution, &width, &height);
            grClipWindow(0, 0, wholePixels(width), wholePixels(height));
        }
        drawDriverFrame(clearDepth);

        // The frame on display, console included; a failed dump is not tried again.
        if (dumpPending) {
            if (!tlScreenDump(dumpFileName, dumpPixels(width), dumpPixels(height))) {
                printf("Cannot open %s\n", dumpFileName);
                fflush(stdout);
                dumpFailed = 1;
            }
            dumpPending = 0;
        }

        // A key ends the run after this frame, which is still shown; the key stays unread.
        if (tlKbHit()) frames = 0;
    }

    grVexilShutdown();
    if (dumpFailed) return exitDumpNotWritten;
    // Every message is out by now or lost: a full disk or a closed reader fails the flush or
    // has already failed an earlier one.
    if (fflush(stdout) != 0 || ferror(stdout)) return exitOutputNotWritten;
    return exitRun;
}
