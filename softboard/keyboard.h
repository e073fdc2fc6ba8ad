// keyboard.h - the console keyboard behind lin_kbhit and lin_getch.
#ifndef SOFTBOARD_KEYBOARD_H
#define SOFTBOARD_KEYBOARD_H

#include <cstdint>

namespace softboard {

constexpr int32_t kEndOfInput = -1; // what get() gives once input has ended

// Keys from one file descriptor. On a terminal the first hit() or get() switches it to
// unbuffered, no-echo input, and it is given back as found at restoreTerminal(), at exit and
// on every signal whose default action ends the process (that action then follows: the run
// ends by the signal). A stop (Ctrl-Z, SIGTTIN, SIGTTOU) gives it back too, and the run takes
// it again when it continues in the foreground; in the background it is left to the shell.
// A signal the program ignores or handles itself is left to it. Anything else (a pipe, a
// file) is read as it is: waiting bytes are keys, and the end of input counts as a key
// pressed, so a run whose input is closed still ends.
class Keyboard {
public:
    explicit Keyboard(int fd) : fd_(fd) {}
    bool hit();      // never waits; a byte it sees is kept for get()
    int32_t get();   // waits for a key: its byte 0..255, or kEndOfInput
    // Waits at most `milliseconds` (-1: as long as it takes) for what hit() looks for.
    bool wait(int milliseconds);
private:
    bool readOne(int timeoutMilliseconds);
    int fd_;
    int32_t pending_ = -1;
    bool ended_ = false;
};

// The process's keyboard, standard input.
Keyboard& consoleKeyboard();
// Puts the terminal back as found, if a keyboard changed it, and the signal actions too.
void restoreTerminal();
// Puts /dev/null in place of a standard stream the process was started without, so that the
// number is not handed to the next file opened (the trace, a dump, the window system's
// connection) and then read as keys. A closed input reads as one that has ended.
void holdStandardStreams();

} // namespace softboard

#endif
