#pragma once
// The decoder on the simulated programming track: CVs 1-1024 and the page register,
// reached the three ways a command station programs a decoder.
#include <array>
#include <cstdint>

class Decoder {
 public:
  static constexpr int cvs = 1024;
  static constexpr uint8_t version = 20;  // CV7

  // A plain decoder: CV1 = 3, CV7 = version, CV8 = 13, CV29 = 6, the others 0.
  Decoder();

  // CV by number, 1-1024; other numbers read 0 and are not written.
  uint8_t cv(int number) const;
  void setcv(int number, uint8_t value);
  uint8_t page() const { return page_; }

  // The byte that a programming call reaches, or nullptr when the decoder has no such
  // place. Direct mode: CV index 0-1023. Register mode: physical register 0-7 (CV1-CV4,
  // CV29, the page register, CV7, CV8). Paged mode: CV index 0-1023; the station first
  // loads the page register with index / 4 + 1 (8 bits), then uses data register
  // index % 4 of that page.
  uint8_t* direct(int index);
  uint8_t* reg(int number);
  uint8_t* paged(int index);

 private:
  std::array<uint8_t, cvs> cvs_{};
  uint8_t page_ = 1;
};
