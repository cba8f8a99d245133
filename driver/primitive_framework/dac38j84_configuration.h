// What the board's manager tells the DAC38J84 primitive about its converter: the fields of the
// configuration-dependent registers and the whole words of the registers the board tunes. Fields
// of which only the low bits are used are masked into their register field; the 32-bit words are
// written as given. Value-initialised: no byte is left unset.
#pragma once

#include <stdint.h>

namespace cbak {

struct Dac38j84Configuration {
  uint8_t leadingByte;  // not read
  uint8_t reg38Bit12And13;
  uint8_t reg38Bits4To7;
  uint8_t reg1Bit11;
  uint8_t reg1Bit13;
  uint8_t reg1Bit15;
  uint8_t reg15Bits14To15;
  uint8_t reg110Bits14To15;
  uint8_t reg110Bits9To13;
  uint8_t reg110Bits1To8;
  uint16_t reg111Bits0To9;
  uint16_t reg112;
  uint16_t reg113Bits13To15;
  uint16_t reg113Bits0To9;
  uint16_t reg114Bits0To8;
  uint8_t reg115Bits9To15;
  uint8_t reg115Bits4To8;
  uint8_t reg115Bits2To3;
  uint16_t reg116;
  uint16_t reg117Bits12To15;
  uint8_t reg117Bits3To5;
  uint8_t reg117Bits0To2;
  uint8_t laneEnable[8];  // lanes 0 to 7: 1 enables the lane and counts its alarms
  uint32_t reg37;
  uint32_t reg49;
  uint32_t reg50;
  uint32_t reg51;
  uint32_t reg59;
  uint32_t reg60;
  uint32_t reg62;
  uint32_t reg70;
  uint32_t reg71;
  uint32_t reg72;
  uint32_t reg75;
  uint32_t reg76;
  uint32_t reg78;
  uint32_t reg95;
  uint32_t reg96;
};

// The board's configuration: lanes 4 to 7 enabled, the tuned words of this board.
inline Dac38j84Configuration boardDac38j84Configuration() {
  Dac38j84Configuration c{};
  c.leadingByte = 15;
  c.reg38Bits4To7 = 8;
  for (unsigned lane = 4; lane < 8; ++lane) c.laneEnable[lane] = 1;
  c.reg37 = 0x4000;
  c.reg49 = 0x640B;
  c.reg50 = 0x0300;
  c.reg51 = 0x46B0;
  c.reg59 = 0xB800;
  c.reg60 = 0x0050;
  c.reg62 = 0x0108;
  c.reg70 = 0x0044;
  c.reg71 = 0x1802;
  c.reg72 = 0x10C3;
  c.reg75 = 0x1700;
  c.reg76 = 0x1703;
  c.reg78 = 0x0F4F;
  c.reg95 = 0x4567;
  c.reg96 = 0x0123;
  return c;
}

} // namespace cbak
