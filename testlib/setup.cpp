// setup.cpp - tlib's set-up side: option scanner, resolution table, screen scaling, board
// identification and the thin host services a test program uses around its frame loop.
#include "tlib.h"
#include "setup_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Code equals row number in every row. The rows are not in order of size, and the list
// text keeps their order.
static const ResolutionEntry resTable[] = {
    {"320x200", VX_RES_320x200, 320.0f, 200.0f},       {"320x240", VX_RES_320x240, 320.0f, 240.0f},
    {"400x256", VX_RES_400x256, 400.0f, 256.0f},       {"512x384", VX_RES_512x384, 512.0f, 384.0f},
    {"640x200", VX_RES_640x200, 640.0f, 200.0f},       {"640x350", VX_RES_640x350, 640.0f, 350.0f},
    {"640x400", VX_RES_640x400, 640.0f, 400.0f},       {"640x480", VX_RES_640x480, 640.0f, 480.0f},
    {"800x600", VX_RES_800x600, 800.0f, 600.0f},       {"960x720", VX_RES_960x720, 960.0f, 720.0f},
    {"856x480", VX_RES_856x480, 856.0f, 480.0f},       {"512x256", VX_RES_512x256, 512.0f, 256.0f},
    {"1024x768", VX_RES_1024x768, 1024.0f, 768.0f},    {"1280x1024", VX_RES_1280x1024, 1280.0f, 1024.0f},
    {"1600x1200", VX_RES_1600x1200, 1600.0f, 1200.0f}, {"400x300", VX_RES_400x300, 400.0f, 300.0f},
};
static const int32_t resTableSize = (int32_t)(sizeof resTable / sizeof resTable[0]);

// The answer of every lookup that finds no row; no row carries it.
static const int32_t noResolution = VX_RES_NONE;
static const char unknownName[] = "unknown";

// The list block's size, terminator included.
enum { resListBytes = 256 };

// One scan per process: the scanner's position survives between calls and is never reset.
static int32_t firstCall = 0;
static int32_t lastArg = 0;

static float scrXScale = 0.0f;
static float scrYScale = 0.0f;

static int32_t okToRender = 1;

int tlGetOpt(int argc, char** argv, const char* optionLetters, char* letter, char*** value)
{
    if (!firstCall) {
        lastArg = 1; // word 0 is the program's own name
        firstCall = 1;
    }
    while (lastArg < argc && (argv[lastArg] == NULL || argv[lastArg][0] != '-')) lastArg++;
    if (lastArg >= argc) return 0;

    // Only the second character counts: "-nfoo" is option n, a lone "-" offers its
    // terminator, which no letter equals.
    const char wanted = argv[lastArg][1];
    for (const char* candidate = optionLetters; candidate != NULL && *candidate != '\0';
         candidate++) {
        if (*candidate == wanted) {
            *letter = wanted;
            lastArg++;
            // The value word stays unconsumed; the next call passes over it only because it
            // does not begin with '-'. After the last word this is argv's null terminator.
            *value = &argv[lastArg];
            return 1;
        }
    }
    return -1;
}

// For tests and fuzzers only (setup_internal.h): the state of a process that has not scanned.
void optionScannerReset(void)
{
    firstCall = 0;
    lastArg = 0;
}

static const ResolutionEntry* rowByCode(int32_t code)
{
    for (int32_t row = 0; row < resTableSize; row++) {
        if (resTable[row].code == code) return &resTable[row];
    }
    return NULL;
}

int32_t tlGetResolutionConstant(const char* name, float* width, float* height)
{
    if (name == NULL) return noResolution;
    for (int32_t row = 0; row < resTableSize; row++) {
        if (strcmp(resTable[row].name, name) == 0) {
            *width = resTable[row].width;
            *height = resTable[row].height;
            return resTable[row].code;
        }
    }
    return noResolution;
}

void tlGetDimsByConst(int32_t code, float* width, float* height)
{
    const ResolutionEntry* entry = rowByCode(code);
    if (entry == NULL) return;
    *width = entry->width;
    *height = entry->height;
}

const char* tlGetResolutionString(int32_t code)
{
    const ResolutionEntry* entry = rowByCode(code);
    return entry != NULL ? entry->name : unknownName;
}

// Appends text to the NUL-terminated contents of a block of blockBytes, cutting it short
// rather than passing the block's end.
static void appendBounded(char* block, size_t blockBytes, const char* text)
{
    size_t used = strlen(block);
    size_t room = blockBytes - 1 - used;
    size_t length = strlen(text);
    if (length > room) length = room;
    memcpy(block + used, text, length);
    block[used + length] = '\0';
}

// Null when the block cannot be had: callers treat that as an empty list.
char* tlGetResolutionList(void)
{
    char* list = (char*)calloc(resListBytes, 1);
    if (list == NULL) return NULL;
    appendBounded(list, resListBytes, resTable[0].name);
    for (int32_t row = 1; row < resTableSize; row++) {
        appendBounded(list, resListBytes, " | ");
        appendBounded(list, resListBytes, resTable[row].name);
    }
    return list;
}

void tlSetScreen(float width, float height)
{
    scrXScale = width;
    scrYScale = height;
}

float tlScaleX(float fraction) { return fraction * scrXScale; }
float tlScaleY(float fraction) { return fraction * scrYScale; }

int32_t tlZelvoType(void)
{
    static const struct {
        const char* hardware;
        int32_t type;
    } boardTypes[] = {
        {"Zelvo2", 3},
        {"Zelvo Meridian", 4},
        {"Zelvo Classic", 1},
        {"Zelvo Tandem", 2},
    };
    const char* hardware = grGetString(VX_HARDWARE);
    if (hardware == NULL) return 1;
    for (size_t i = 0; i < sizeof boardTypes / sizeof boardTypes[0]; i++) {
        if (strcmp(hardware, boardTypes[i].hardware) == 0) return boardTypes[i].type;
    }
    return 1;
}

int32_t tlOkToRender(void) { return okToRender; }

uint32_t tlGethWnd(void) { return 0xFFFFFFFFu; }

int32_t tlKbHit(void) { return lin_kbhit(); }

// Keys come back as signed characters, so bytes from 0x80 up are negative.
int32_t tlGetCH(void) { return (int32_t)(int8_t)(uint8_t)(lin_getch() & 0xff); }

// A busy wait on the calendar clock: it lasts more than seconds - 1 and at most seconds.
void tlSleep(int32_t seconds)
{
    const time_t start = time(NULL);
    while (time(NULL) - start < (time_t)seconds) {
    }
}

void tlErrorMessage(const char* text)
{
    if (text == NULL) return;
    fputs(text, stderr);
}
