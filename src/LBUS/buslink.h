#pragma once
// The bus command link: switch packets from the serial bus on COM1, received under
// interrupt into a small buffer and taken out one a pass as bus command codes.
//
// A packet is a header (high nibble the kind, low nibble L the number of data bytes),
// L data bytes and a trailing byte. A switch packet is 52h, the decoder A, then B
// (bit 3 activate, bits 0-2 pair and output), then the trailing byte; its code is
// A * 8 + (B AND 7), plus 1000h when activated, plus 2000h, so never 0.

// Sets up COM1 (9600 baud 8N1), hooks IRQ 4 and registers cleanup_le for the exit.
void start_le();
// Enables the receive interrupts, hooks vector 0Ch and unmasks IRQ 4; returns 0.
int install_le();
// The receive handler on vector 0Ch: appends received bytes to the buffer.
void serial_isr_le();
// The code of the oldest complete packet, which it takes out of the buffer; 0 when no
// packet is complete or the packet taken is no switch packet.
int check_le();
// Masks IRQ 4 again and puts back the vector found at start.
void cleanup_le();

// The number of bytes held in the buffer, 0-17.
int held_le();
