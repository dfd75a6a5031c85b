/*
 * Checks how the game port answers the pair of calls that select a port and read it: four readings
 * in AX to DX and the buttons as bits in SI, where 256 stands for an input with nothing plugged
 * in. Readings and buttons are set on the GamePort itself.
 */
#include "driver/gameport.h"

#include <gtest/gtest.h>

namespace {

// Reads with fresh registers, so the port number has to be kept from the AH=CBh call before.
Regs select(GamePort& g, uint16_t port) {
  Regs r;
  r.setah(0xCB);
  r.dx = port;
  EXPECT_TRUE(g.answer(r));
  Regs read;
  read.setah(0xCA);
  EXPECT_TRUE(g.answer(read));
  return read;
}

TEST(GamePort, AllEightReadNothingPluggedInAtStart) {
  GamePort g;
  for (int i = 0; i < GamePort::inputs; ++i) {
    EXPECT_EQ(g.reading(i), 256);
    EXPECT_FALSE(g.button(i));
  }
  const Regs r = select(g, 0x208);
  EXPECT_EQ(r.ax, 256);
  EXPECT_EQ(r.dx, 256);
  EXPECT_EQ(r.si, 0);
}

TEST(GamePort, EachPortAnswersItsFourInputsAndButtons) {
  GamePort g;
  for (int i = 0; i < GamePort::inputs; ++i) g.setreading(i, static_cast<uint16_t>(1000 + i));
  g.setbutton(1, true);
  g.setbutton(3, true);
  g.setbutton(4, true);
  const Regs low = select(g, 0x201);
  EXPECT_EQ(std::vector<uint16_t>({low.ax, low.bx, low.cx, low.dx}),
            (std::vector<uint16_t>{1000, 1001, 1002, 1003}));
  // Bits count from the port's first input: 1 and 3 give 02h + 08h = 0Ah, and input 4 is bit 0 of
  // port 208h.
  EXPECT_EQ(low.si, 0x0A);
  const Regs high = select(g, 0x208);
  EXPECT_EQ(std::vector<uint16_t>({high.ax, high.bx, high.cx, high.dx}),
            (std::vector<uint16_t>{1004, 1005, 1006, 1007}));
  EXPECT_EQ(high.si, 0x01);
  g.unplug(5);
  EXPECT_EQ(select(g, 0x208).bx, 256);
}

TEST(GamePort, AnAddressWithoutAPortReadsEmptyInputs) {
  GamePort g;
  g.setreading(0, 5);
  g.setbutton(0, true);
  const Regs r = select(g, 0x300);
  EXPECT_EQ(r.ax, 256);
  EXPECT_EQ(r.si, 0);
}

TEST(GamePort, InputsOutsideZeroToSevenAreIgnored) {
  GamePort g;
  g.setreading(-1, 5);
  g.setreading(8, 5);
  g.setbutton(8, true);
  EXPECT_EQ(g.reading(8), 256);
  EXPECT_FALSE(g.button(-1));
  EXPECT_EQ(select(g, 0x208).dx, 256);
}

TEST(GamePort, LeavesOtherCallsAlone) {
  GamePort g;
  Regs r;
  r.setah(0x0C);
  EXPECT_FALSE(g.answer(r));
  EXPECT_EQ(r.ax, 0x0C00);
}

}  // namespace
