/*
 * Holds the CVs and page register of a simulated decoder and hands out pointers into them, so that
 * a caller reads or programs a byte in place, whichever addressing mode it uses.
 */
#include "driver/sim/decoder.h"

namespace {
bool inrange(int index) { return index >= 0 && index < Decoder::cvs; }
}  // namespace

Decoder::Decoder() {
  setcv(1, 3);
  setcv(7, version);
  setcv(8, 13);
  setcv(29, 6);
}

uint8_t Decoder::cv(int number) const { return inrange(number - 1) ? cvs_[number - 1] : 0; }

void Decoder::setcv(int number, uint8_t value) {
  if (inrange(number - 1)) cvs_[number - 1] = value;
}

uint8_t* Decoder::direct(int index) { return inrange(index) ? &cvs_[index] : nullptr; }

uint8_t* Decoder::reg(int number) {
  switch (number) {
    case 0:
    case 1:
    case 2:
    case 3:
      return &cvs_[number];
    case 4:
      return &cvs_[28];
    case 5:
      return &page_;
    case 6:
      return &cvs_[6];
    case 7:
      return &cvs_[7];
    default:
      return nullptr;
  }
}

// Page 0 (the 8-bit wrap of 256) holds the last four CVs, as page 256 would.
uint8_t* Decoder::paged(int index) {
  if (!inrange(index)) return nullptr;
  // Looking up a paged address changes the page register, even if the caller only reads. Index
  // 1023 gives 256, stored as 0; below, 0 - 1 wraps to 255, and 255 * 4 + 3 is 1023 again.
  page_ = static_cast<uint8_t>(index / 4 + 1);
  return &cvs_[static_cast<uint8_t>(page_ - 1) * 4 + index % 4];
}
