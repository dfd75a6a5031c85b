#pragma once
// Flow from a platform line to a program's small receive buffer (the bus link's 17
// bytes). A real line cannot wait, but a tty can: when the buffer is about to be full,
// the line holds its next byte until the program has taken something out, so that a
// poll that comes late loses nothing. A program that stops polling for long (a dialog,
// a wait) lets the line go on after a while, and its buffer drops what it cannot keep,
// as behind a real line.
#include <chrono>
#include <cstdint>

namespace platform {

// The program's side, called where its buffer is guarded (interrupts disabled, or the
// receive handler): the byte about to be stored fills the buffer; something was taken.
void bufferfull();
void buffertaken();

// The line's side: how often the buffer was filled so far, and a wait of at most
// timeout until the buffer has been taken from since the fill numbered fill. True when
// it was (or never filled).
uint64_t fills();
bool waittaken(uint64_t fill, std::chrono::milliseconds timeout);

}  // namespace platform
