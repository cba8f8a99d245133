// The ADC maps against their descriptions: the AD9695 main map, the windowed AD9695 map with its
// off-bus registers, the receive-baseband ADC interface, the empty main-ADC window map, and the
// receive-baseband endpoint's walks over its five members.
#include <gtest/gtest.h>

#include "regmaps/Ad9695Rev2RegMap.h"
#include "regmaps/Ad9695WindowedRegMap.h"
#include "regmaps/MainAdcRegMap.h"
#include "regmaps/RxBasebandEndpoint.h"
#include "regmaps/RxBasebandRegMap.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;
using qxtest::checkMap;
using qxtest::RegisterRow;
using qxtest::Touch;

// The AD9695 main map: 251 registers in ascending key order (offset, side, fields as lowest
// bit:width).
const std::vector<RegisterRow> kAd9695Registers =
      {{0x0, 'B', false, "0-2:1, 5-7:1", nullptr},
       {0x4, 'B', false, "1:1, 7:1", nullptr},
       {0x8, 'B', false, "0:2", nullptr},
       {0xC, 'R', false, "0:8", nullptr},
       {0x10, 'R', false, "0:8", nullptr},
       {0x14, 'R', false, "0:8", nullptr},
       {0x18, 'R', false, "4:4", nullptr},
       {0x20, 'B', false, "0:1, 1:1", nullptr},
       {0x28, 'B', false, "0:8", nullptr},
       {0x2C, 'B', false, "0:8", nullptr},
       {0x30, 'R', false, "0:8", nullptr},
       {0x34, 'B', false, "0:8", nullptr},
       {0x3C, 'B', false, "0:1", nullptr},
       {0xFC, 'B', false, "7:1", nullptr},
       {0x100, 'B', false, "0:3, 3:3, 6:2", nullptr},
       {0x104, 'B', false, "0:4, 4:4", nullptr},
       {0x108, 'B', false, "0:4, 4:4", nullptr},
       {0x420, 'B', false, "0:3", nullptr},
       {0x424, 'B', false, "0:4", nullptr},
       {0x428, 'B', false, "0:2, 2:2, 7:1", nullptr},
       {0x42C, 'R', false, "0:4", nullptr},
       {0x440, 'B', false, "0:3", nullptr},
       {0x444, 'B', false, "0:8", nullptr},
       {0x448, 'B', false, "0:8", nullptr},
       {0x44C, 'B', false, "0:8", nullptr},
       {0x450, 'B', false, "0:8", nullptr},
       {0x468, 'B', false, "0:3, 3:2", nullptr},
       {0x46C, 'R', false, "0:1", nullptr},
       {0x470, 'B', false, "0:1, 1:1", nullptr},
       {0x478, 'B', false, "0:1, 1:1", nullptr},
       {0x480, 'B', false, "1:2, 3:1, 4:1, 6:1", nullptr},
       {0x484, 'B', false, "0:4", nullptr},
       {0x488, 'B', false, "0:2, 2:2", nullptr},
       {0x48C, 'B', false, "0:7", nullptr},
       {0x4A0, 'B', false, "0:4, 4:4", nullptr},
       {0x4A4, 'R', false, "0:4", nullptr},
       {0x4A8, 'R', false, "0:8", nullptr},
       {0x7FC, 'B', false, "0:2", nullptr},
       {0x800, 'B', false, "0:4, 5:1", nullptr},
       {0x804, 'B', false, "0:4", nullptr},
       {0x8A0, 'B', false, "0:8", nullptr},
       {0x914, 'B', false, "0:1, 2:1, 3:1", nullptr},
       {0x91C, 'B', false, "0:8", nullptr},
       {0x920, 'B', false, "0:5", nullptr},
       {0x924, 'B', false, "0:8", nullptr},
       {0x928, 'B', false, "0:5", nullptr},
       {0x92C, 'B', false, "0:8", nullptr},
       {0x930, 'B', false, "0:8", nullptr},
       {0x9BC, 'B', false, "0:1, 1:1", nullptr},
       {0x9C0, 'B', false, "1:1", nullptr},
       {0x9C4, 'B', false, "0:8", nullptr},
       {0x9C8, 'B', false, "0:8", nullptr},
       {0x9CC, 'B', false, "0:8", nullptr},
       {0x9D0, 'B', false, "0:3, 4:1", nullptr},
       {0x9D4, 'R', false, "0:8", nullptr},
       {0x9D8, 'R', false, "0:8", nullptr},
       {0x9DC, 'R', false, "0:4", nullptr},
       {0x9E0, 'R', false, "0:8", nullptr},
       {0x9E4, 'B', false, "0:2", nullptr},
       {0x9E8, 'B', false, "0:6", nullptr},
       {0xC00, 'B', false, "0:2, 4:1, 7:1", nullptr},
       {0xC40, 'B', false, "0:3, 3:1, 4:2, 6:1, 7:1", nullptr},
       {0xC44, 'B', false, "0:1, 2:1, 4:4", nullptr},
       {0xC50, 'B', false, "0:4, 4:4", nullptr},
       {0xC54, 'B', false, "0:4", nullptr},
       {0xC58, 'B', false, "0:8", nullptr},
       {0xC5C, 'B', false, "0:8", nullptr},
       {0xC60, 'B', false, "0:8", nullptr},
       {0xC64, 'B', false, "0:8", nullptr},
       {0xC68, 'B', false, "0:8", nullptr},
       {0xC6C, 'B', false, "0:8", nullptr},
       {0xC74, 'B', false, "0:8", nullptr},
       {0xC78, 'B', false, "0:8", nullptr},
       {0xC7C, 'B', false, "0:8", nullptr},
       {0xC80, 'B', false, "0:8", nullptr},
       {0xC84, 'B', false, "0:8", nullptr},
       {0xC88, 'B', false, "0:8", nullptr},
       {0xC9C, 'B', false, "0:1, 2:1", nullptr},
       {0xCC0, 'B', false, "0:3, 3:1, 4:2, 6:1, 7:1", nullptr},
       {0xCC4, 'B', false, "0:1, 2:1, 4:4", nullptr},
       {0xCD0, 'B', false, "0:4, 4:4", nullptr},
       {0xCD4, 'B', false, "0:4", nullptr},
       {0xCD8, 'B', false, "0:8", nullptr},
       {0xCDC, 'B', false, "0:8", nullptr},
       {0xCE0, 'B', false, "0:8", nullptr},
       {0xCE4, 'B', false, "0:8", nullptr},
       {0xCE8, 'B', false, "0:8", nullptr},
       {0xCEC, 'B', false, "0:8", nullptr},
       {0xCF4, 'B', false, "0:8", nullptr},
       {0xCF8, 'B', false, "0:8", nullptr},
       {0xCFC, 'B', false, "0:8", nullptr},
       {0xD00, 'B', false, "0:8", nullptr},
       {0xD04, 'B', false, "0:8", nullptr},
       {0xD08, 'B', false, "0:8", nullptr},
       {0xD1C, 'B', false, "0:1, 2:1", nullptr},
       {0xD40, 'B', false, "0:3, 3:1, 4:2, 6:1, 7:1", nullptr},
       {0xD44, 'B', false, "0:1, 2:1, 4:4", nullptr},
       {0xD50, 'B', false, "0:4, 4:4", nullptr},
       {0xD54, 'B', false, "0:4", nullptr},
       {0xD58, 'B', false, "0:8", nullptr},
       {0xD5C, 'B', false, "0:8", nullptr},
       {0xD60, 'B', false, "0:8", nullptr},
       {0xD64, 'B', false, "0:8", nullptr},
       {0xD68, 'B', false, "0:8", nullptr},
       {0xD6C, 'B', false, "0:8", nullptr},
       {0xD74, 'B', false, "0:8", nullptr},
       {0xD78, 'B', false, "0:8", nullptr},
       {0xD7C, 'B', false, "0:8", nullptr},
       {0xD80, 'B', false, "0:8", nullptr},
       {0xD84, 'B', false, "0:8", nullptr},
       {0xD88, 'B', false, "0:8", nullptr},
       {0xD9C, 'B', false, "0:1, 2:1", nullptr},
       {0xDC0, 'B', false, "0:3, 3:1, 4:2, 6:1, 7:1", nullptr},
       {0xDC4, 'B', false, "0:1, 2:1, 4:4", nullptr},
       {0xDD0, 'B', false, "0:4, 4:4", nullptr},
       {0xDD4, 'B', false, "0:4", nullptr},
       {0xDD8, 'B', false, "0:8", nullptr},
       {0xDDC, 'B', false, "0:8", nullptr},
       {0xDE0, 'B', false, "0:8", nullptr},
       {0xDE4, 'B', false, "0:8", nullptr},
       {0xDE8, 'B', false, "0:8", nullptr},
       {0xDEC, 'B', false, "0:8", nullptr},
       {0xDF4, 'B', false, "0:8", nullptr},
       {0xDF8, 'B', false, "0:8", nullptr},
       {0xDFC, 'B', false, "0:8", nullptr},
       {0xE00, 'B', false, "0:8", nullptr},
       {0xE04, 'B', false, "0:8", nullptr},
       {0xE08, 'B', false, "0:8", nullptr},
       {0xE1C, 'B', false, "0:1, 2:1", nullptr},
       {0xE40, 'B', false, "0:8", nullptr},
       {0xE44, 'B', false, "0:8", nullptr},
       {0xE48, 'B', false, "0:8", nullptr},
       {0xE4C, 'B', false, "0:8", nullptr},
       {0xE50, 'B', false, "0:8", nullptr},
       {0xE54, 'B', false, "0:8", nullptr},
       {0xE60, 'B', false, "0:8", nullptr},
       {0xE64, 'B', false, "0:8", nullptr},
       {0xE68, 'B', false, "0:8", nullptr},
       {0xE6C, 'B', false, "0:8", nullptr},
       {0xE70, 'B', false, "0:8", nullptr},
       {0xE74, 'B', false, "0:8", nullptr},
       {0xE80, 'B', false, "0:8", nullptr},
       {0xE84, 'B', false, "0:8", nullptr},
       {0xE88, 'B', false, "0:8", nullptr},
       {0xE8C, 'B', false, "0:8", nullptr},
       {0xE90, 'B', false, "0:8", nullptr},
       {0xE94, 'B', false, "0:8", nullptr},
       {0xEA0, 'B', false, "0:8", nullptr},
       {0xEA4, 'B', false, "0:8", nullptr},
       {0xEA8, 'B', false, "0:8", nullptr},
       {0xEAC, 'B', false, "0:8", nullptr},
       {0xEB0, 'B', false, "0:8", nullptr},
       {0xEB4, 'B', false, "0:8", nullptr},
       {0xEC0, 'B', false, "0:8", nullptr},
       {0xEC4, 'B', false, "0:8", nullptr},
       {0xEC8, 'B', false, "0:8", nullptr},
       {0xECC, 'B', false, "0:8", nullptr},
       {0xED0, 'B', false, "0:8", nullptr},
       {0xED4, 'B', false, "0:8", nullptr},
       {0xEE0, 'B', false, "0:8", nullptr},
       {0xEE4, 'B', false, "0:8", nullptr},
       {0xEE8, 'B', false, "0:8", nullptr},
       {0xEEC, 'B', false, "0:8", nullptr},
       {0xEF0, 'B', false, "0:8", nullptr},
       {0xEF4, 'B', false, "0:8", nullptr},
       {0xF00, 'B', false, "0:8", nullptr},
       {0xF04, 'B', false, "0:8", nullptr},
       {0xF08, 'B', false, "0:8", nullptr},
       {0xF0C, 'B', false, "0:8", nullptr},
       {0xF10, 'B', false, "0:8", nullptr},
       {0xF14, 'B', false, "0:8", nullptr},
       {0xF20, 'B', false, "0:8", nullptr},
       {0xF24, 'B', false, "0:8", nullptr},
       {0xF28, 'B', false, "0:8", nullptr},
       {0xF2C, 'B', false, "0:8", nullptr},
       {0xF30, 'B', false, "0:8", nullptr},
       {0xF34, 'B', false, "0:8", nullptr},
       {0x1540, 'B', false, "0:4, 4:1, 5:1, 7:1", nullptr},
       {0x1544, 'B', false, "0:8", nullptr},
       {0x1548, 'B', false, "0:8", nullptr},
       {0x154C, 'B', false, "0:8", nullptr},
       {0x1550, 'B', false, "0:8", nullptr},
       {0x1554, 'B', false, "0:8", nullptr},
       {0x1558, 'B', false, "0:8", nullptr},
       {0x155C, 'B', false, "0:8", nullptr},
       {0x1560, 'B', false, "0:8", nullptr},
       {0x1564, 'B', false, "0:4, 4:4", nullptr},
       {0x1568, 'B', false, "0:4", nullptr},
       {0x1584, 'B', false, "0:2, 2:1", nullptr},
       {0x1588, 'B', false, "0:8", nullptr},
       {0x158C, 'R', false, "0:8", nullptr},
       {0x1590, 'B', false, "0:1", nullptr},
       {0x15B8, 'B', false, "4:4", nullptr},
       {0x15BC, 'R', false, "3:1, 7:1", nullptr},
       {0x15C0, 'B', false, "0:3, 3:3, 6:2", nullptr},
       {0x15C4, 'B', false, "0:1, 1:1, 2:2, 4-7:1", nullptr},
       {0x15C8, 'B', false, "1:1, 2:1, 4:1, 5:1, 6:2", nullptr},
       {0x15CC, 'B', false, "0:4, 4:2, 6:2", nullptr},
       {0x15D0, 'B', false, "0:3, 4:4", nullptr},
       {0x15E0, 'B', false, "0:5", nullptr},
       {0x1600, 'B', false, "0:8", nullptr},
       {0x1604, 'B', false, "0:4", nullptr},
       {0x160C, 'B', false, "0:5", nullptr},
       {0x1610, 'B', false, "0:5", nullptr},
       {0x1614, 'B', false, "0:5", nullptr},
       {0x1618, 'B', false, "0:5", nullptr},
       {0x161C, 'B', false, "0:5", nullptr},
       {0x1620, 'B', false, "0:5", nullptr},
       {0x1624, 'B', false, "0:5", nullptr},
       {0x1628, 'B', false, "0:5", nullptr},
       {0x162C, 'B', false, "0:5, 7:1", nullptr},
       {0x1630, 'B', false, "0:8", nullptr},
       {0x1634, 'B', false, "0:5", nullptr},
       {0x1638, 'B', false, "0:8", nullptr},
       {0x163C, 'B', false, "0:5, 6:2", nullptr},
       {0x1640, 'B', false, "0:5, 5:3", nullptr},
       {0x1644, 'R', false, "0:5, 5:1", nullptr},
       {0x1648, 'R', false, "0:5, 7:1", nullptr},
       {0x1680, 'R', false, "0:8", nullptr},
       {0x1684, 'R', false, "0:8", nullptr},
       {0x1688, 'R', false, "0:8", nullptr},
       {0x168C, 'R', false, "0:8", nullptr},
       {0x1690, 'R', false, "0:8", nullptr},
       {0x1694, 'R', false, "0:8", nullptr},
       {0x1698, 'R', false, "0:8", nullptr},
       {0x169C, 'R', false, "0:8", nullptr},
       {0x16C0, 'B', false, "0-7:1", nullptr},
       {0x16C8, 'B', false, "0:3, 4:3", nullptr},
       {0x16CC, 'B', false, "0:3, 4:3", nullptr},
       {0x16D4, 'B', false, "0:3, 4:3", nullptr},
       {0x16D8, 'B', false, "0:3, 4:3", nullptr},
       {0x16FC, 'B', false, "0-7:1", nullptr},
       {0x1700, 'B', false, "0:3, 4:3", nullptr},
       {0x1704, 'B', false, "0:3, 4:3", nullptr},
       {0x1708, 'B', false, "0:3, 4:3", nullptr},
       {0x170C, 'B', false, "0:3, 4:3", nullptr},
       {0x1710, 'B', false, "0:3, 3:1, 4:3, 7:1", nullptr},
       {0x1714, 'B', false, "0:3, 3:1, 4:3, 7:1", nullptr},
       {0x1718, 'B', false, "0:3, 3:1, 4:3, 7:1", nullptr},
       {0x171C, 'B', false, "0:3, 3:1, 4:3, 7:1", nullptr},
       {0x1720, 'B', false, "0:3, 3:1, 4:3, 7:1", nullptr},
       {0x1724, 'B', false, "0:3, 3:1, 4:3, 7:1", nullptr},
       {0x1728, 'B', false, "0:3, 3:1, 4:3, 7:1", nullptr},
       {0x172C, 'B', false, "0:3, 3:1, 4:3, 7:1", nullptr},
       {0x1898, 'B', false, "0:1", nullptr},
       {0x198C, 'B', false, "0:6, 6:1", nullptr},
       {0x1998, 'B', false, "0:8", nullptr},
       {0x1A20, 'B', false, "2:1", nullptr},
       {0x1A40, 'B', false, "0:4", nullptr},
       {0x1F30, 'B', false, "0:6", nullptr},
       {0x1F34, 'B', false, "0:6", nullptr}};

// Holds the main map to the table above. Adding, removing or resizing a register means changing
// its row and the totals below together, because they are derived from the same rows. The pulse
// bits come in a separate list, as a mask per register: 0x81 at offset 0x0 marks bits 0 and 7, and
// 0x10 at 0x9D0 marks bit 4.
TEST(AdcMaps, Ad9695) {
  // The totals can be worked out from the table. It has 251 rows, of which 25 are 'R', leaving 226
  // 'B' rows. The rows hold 384 fields, counting a range such as "0-2:1" as three one-bit fields,
  // and 251 + 384 = 635. The 'R' rows hold 28 fields, so the 'B' side has 226 + 356 = 582. The
  // closing 0x1F40 lies beyond the last offset, 0x1F34.
  checkMap(qxtest::mapKind<nAd9695Rev2RegMap::tAd9695Rev2RegMap>(),
           {kAd9695Registers,
            {{0x0, 'B', 0x81, true}, {0x4, 'B', 0x2, true}, {0x3C, 'B', 0x1, true}, {0x9D0, 'B', 0x10, true}},
            {635, 582, 635, 582, 226, 251, 251},
            384, "1.0.0a17012700", "1.0.0a17012700"},
           0x1F40);
}

// The windowed map: the ten single registers, then the two coefficient banks; chip registers 0x701,
// 0x73B, 0x1B03, 0x1B08 and 0x1B10 never reach the bus.
const std::vector<RegisterRow> kWindowedRegisters =
      {qxtest::offBus({0x1C04, 'B', false, "0:7, 7:1", nullptr}),
       qxtest::offBus({0x1CEC, 'B', false, "0:7, 7:1", nullptr}),
       {0x2BBC, 'B', false, "0:8", nullptr},
       {0x2BC0, 'B', false, "0:2", nullptr},
       {0x37E0, 'B', false, "0:3", nullptr},
       {0x37E4, 'B', false, "0:3, 4:3", nullptr},
       {0x3CC0, 'B', false, "0:8", nullptr},
       qxtest::offBus({0x6C0C, 'B', false, "0:8", nullptr}),
       qxtest::offBus({0x6C20, 'B', false, "0:8", nullptr}),
       qxtest::offBus({0x6C40, 'B', false, "0:8", nullptr}),
       {0x3800, 'B', false, "0:8", nullptr},
       {0x3804, 'B', false, "0:8", nullptr},
       {0x3808, 'B', false, "0:8", nullptr},
       {0x380C, 'B', false, "0:8", nullptr},
       {0x3810, 'B', false, "0:8", nullptr},
       {0x3814, 'B', false, "0:8", nullptr},
       {0x3818, 'B', false, "0:8", nullptr},
       {0x381C, 'B', false, "0:8", nullptr},
       {0x3820, 'B', false, "0:8", nullptr},
       {0x3824, 'B', false, "0:8", nullptr},
       {0x3828, 'B', false, "0:8", nullptr},
       {0x382C, 'B', false, "0:8", nullptr},
       {0x3830, 'B', false, "0:8", nullptr},
       {0x3834, 'B', false, "0:8", nullptr},
       {0x3838, 'B', false, "0:8", nullptr},
       {0x383C, 'B', false, "0:8", nullptr},
       {0x3840, 'B', false, "0:8", nullptr},
       {0x3844, 'B', false, "0:8", nullptr},
       {0x3848, 'B', false, "0:8", nullptr},
       {0x384C, 'B', false, "0:8", nullptr},
       {0x3850, 'B', false, "0:8", nullptr},
       {0x3854, 'B', false, "0:8", nullptr},
       {0x3858, 'B', false, "0:8", nullptr},
       {0x385C, 'B', false, "0:8", nullptr},
       {0x3860, 'B', false, "0:8", nullptr},
       {0x3864, 'B', false, "0:8", nullptr},
       {0x3868, 'B', false, "0:8", nullptr},
       {0x386C, 'B', false, "0:8", nullptr},
       {0x3870, 'B', false, "0:8", nullptr},
       {0x3874, 'B', false, "0:8", nullptr},
       {0x3878, 'B', false, "0:8", nullptr},
       {0x387C, 'B', false, "0:8", nullptr},
       {0x3880, 'B', false, "0:8", nullptr},
       {0x3884, 'B', false, "0:8", nullptr},
       {0x3888, 'B', false, "0:8", nullptr},
       {0x388C, 'B', false, "0:8", nullptr},
       {0x3890, 'B', false, "0:8", nullptr},
       {0x3894, 'B', false, "0:8", nullptr},
       {0x3898, 'B', false, "0:8", nullptr},
       {0x389C, 'B', false, "0:8", nullptr},
       {0x38A0, 'B', false, "0:8", nullptr},
       {0x38A4, 'B', false, "0:8", nullptr},
       {0x38A8, 'B', false, "0:8", nullptr},
       {0x38AC, 'B', false, "0:8", nullptr},
       {0x38B0, 'B', false, "0:8", nullptr},
       {0x38B4, 'B', false, "0:8", nullptr},
       {0x38B8, 'B', false, "0:8", nullptr},
       {0x38BC, 'B', false, "0:8", nullptr},
       {0x3C00, 'B', false, "0:8", nullptr},
       {0x3C04, 'B', false, "0:8", nullptr},
       {0x3C08, 'B', false, "0:8", nullptr},
       {0x3C0C, 'B', false, "0:8", nullptr},
       {0x3C10, 'B', false, "0:8", nullptr},
       {0x3C14, 'B', false, "0:8", nullptr},
       {0x3C18, 'B', false, "0:8", nullptr},
       {0x3C1C, 'B', false, "0:8", nullptr},
       {0x3C20, 'B', false, "0:8", nullptr},
       {0x3C24, 'B', false, "0:8", nullptr},
       {0x3C28, 'B', false, "0:8", nullptr},
       {0x3C2C, 'B', false, "0:8", nullptr},
       {0x3C30, 'B', false, "0:8", nullptr},
       {0x3C34, 'B', false, "0:8", nullptr},
       {0x3C38, 'B', false, "0:8", nullptr},
       {0x3C3C, 'B', false, "0:8", nullptr},
       {0x3C40, 'B', false, "0:8", nullptr},
       {0x3C44, 'B', false, "0:8", nullptr},
       {0x3C48, 'B', false, "0:8", nullptr},
       {0x3C4C, 'B', false, "0:8", nullptr},
       {0x3C50, 'B', false, "0:8", nullptr},
       {0x3C54, 'B', false, "0:8", nullptr},
       {0x3C58, 'B', false, "0:8", nullptr},
       {0x3C5C, 'B', false, "0:8", nullptr},
       {0x3C60, 'B', false, "0:8", nullptr},
       {0x3C64, 'B', false, "0:8", nullptr},
       {0x3C68, 'B', false, "0:8", nullptr},
       {0x3C6C, 'B', false, "0:8", nullptr},
       {0x3C70, 'B', false, "0:8", nullptr},
       {0x3C74, 'B', false, "0:8", nullptr},
       {0x3C78, 'B', false, "0:8", nullptr},
       {0x3C7C, 'B', false, "0:8", nullptr},
       {0x3C80, 'B', false, "0:8", nullptr},
       {0x3C84, 'B', false, "0:8", nullptr},
       {0x3C88, 'B', false, "0:8", nullptr},
       {0x3C8C, 'B', false, "0:8", nullptr},
       {0x3C90, 'B', false, "0:8", nullptr},
       {0x3C94, 'B', false, "0:8", nullptr},
       {0x3C98, 'B', false, "0:8", nullptr},
       {0x3C9C, 'B', false, "0:8", nullptr},
       {0x3CA0, 'B', false, "0:8", nullptr},
       {0x3CA4, 'B', false, "0:8", nullptr},
       {0x3CA8, 'B', false, "0:8", nullptr},
       {0x3CAC, 'B', false, "0:8", nullptr},
       {0x3CB0, 'B', false, "0:8", nullptr},
       {0x3CB4, 'B', false, "0:8", nullptr},
       {0x3CB8, 'B', false, "0:8", nullptr},
       {0x3CBC, 'B', false, "0:8", nullptr}};

// The registers off the bus stay in this table and in the totals; they still have keys and fields
// like the rest. What sets them apart is checked in the flush test that follows, where they
// produce no write.
TEST(AdcMaps, Ad9695Windowed) {
  // Ten single registers and two banks of 48 give 106 rows. The singles hold 13 fields and the
  // bank registers one apiece, so there are 13 + 96 = 109 fields and 106 + 109 = 215 in total. No
  // row is 'R', which is why the first four totals are equal here, unlike in the main map. The
  // pulse list is empty, and 0x6C44 is one word past the last offset, 0x6C40.
  checkMap(qxtest::mapKind<nAd9695WindowedRegMap::tAd9695WindowedRegMap>(),
           {kWindowedRegisters, {}, {215, 215, 215, 215, 106, 106, 106}, 109, "1.0.0a17102016", "1.0.0a17102016"},
           0x6C44);
}

// A forced flush of a fresh windowed map: 101 words of 0 in member order, the filter control, gain
// and tapped delay before the banks, none for the five registers off the bus; the status stays clean.
TEST(AdcMaps, WindowedForcedFlushWritesTheRegistersOnTheBus) {
  qxtest::RecordingAccessor bus;
  // The base is the receive endpoint's 0x18000 less the window offset of 0x2000, so an offset in
  // this map already includes the window. Offset 0x3800, the first coefficient, goes out at
  // 0x19800, which is inside the endpoint's ADC window once the window stands at 0x2000.
  nAd9695WindowedRegMap::tAd9695WindowedRegMap map(&bus, 0x16000, 0, 0xFFFFFFFF);
  tStatus status;
  // The map is fresh and nothing has been set in it, so it is the force flag that brings out the
  // writes, and the values are the zeros the registers start with.
  map.flushRegMap(true, status);
  EXPECT_EQ(status.getCode(), 0);
  const std::vector<qxtest::Access> writes = bus.writes();
  // 106 registers less the five off the bus leave 101. This is an ASSERT because the next
  // statement steps six entries into the vector and back() needs a non-empty one; with fewer
  // writes the test has to end here.
  ASSERT_EQ(writes.size(), 101u);
  const std::vector<Touch> first = qxtest::touches({writes.begin(), writes.begin() + 6});
  // The order is that of the members, not of the addresses: 0x3CC0 is written ahead of 0x3800.
  // Sorting the expected list by offset would break the comparison.
  EXPECT_EQ(first, qxtest::at(0x16000, {0x2BBC, 0x2BC0, 0x37E0, 0x37E4, 0x3CC0, 0x3800}));
  // The last write is the final register of the second bank: 0x3C00 + 47 * 4 = 0x3CBC.
  EXPECT_EQ(writes.back().address, 0x16000u + 0x3CBC);
  for (const qxtest::Access& write : writes) {
    EXPECT_EQ(write.value, 0u);
    // The two bounds show why five registers must stay off the bus. Offset 0x1C04 would land at
    // 0x17C04, below the endpoint, and 0x6C0C at 0x1CC0C, past the window's end at 0x1A000. The
    // ones that are written run from 0x18BBC to 0x19CC0.
    EXPECT_GE(write.address, 0x18000u) << "below the receive endpoint";
    EXPECT_LT(write.address, 0x1A000u) << "beyond the ADC window";
  }
}

// The small interface map that holds the ADC window control at offset 0x8. The mask 0x30000000
// marks bits 28 and 29 of that register as pulses; bit 30 is a field of its own but not a pulse,
// and the low 24 bits carry the window value.
TEST(AdcMaps, RxBasebandInterface) {
  // The five rows hold 1 + 4 + 3 + 8 + 5 = 21 fields, and 5 + 21 = 26. The two version strings
  // differ in this map: the first is the map's version, the second the oldest compatible one, and
  // the endpoint further down reports the same pair.
  checkMap(qxtest::mapKind<nRxBasebandRegMap::tRxBasebandRegMap>(),
           {{{0x0, 'B', false, "0:8", nullptr},
             {0x8, 'B', false, "0:24, 28:1, 29:1, 30:1", nullptr},
             {0x14, 'B', false, "2-4:1", nullptr},
             {0x20, 'B', false, "0:1, 1:1, 4:1, 5:1, 8:1, 9:1, 12:1, 13:1", nullptr},
             {0x30, 'B', false, "0:1, 1:1, 4:1, 5:1, 8:2", nullptr}},
            {{0x8, 'B', 0x30000000, true}},
            {26, 26, 26, 26, 5, 5, 5},
            21, "1.0.0a20081713", "1.0.0a14070816"},
           0x40);
}

// ---- The receive-baseband endpoint and its main-ADC window map ------------------------------------

using nRxBasebandEndpoint::tRxBasebandEndpoint;
using nMainAdcRegMap::tMainAdcRegMap;
// Base address for the endpoint tests. The members sit at fixed distances from it: the baseband
// interface starts 0x2000 higher, so its register 0x8 is seen on the bus at 0x1A008, and the
// highest word used is 0x1BFFC.
constexpr uint32_t kRxEndpoint = 0x18000;


// Pins the exact sequence of bus accesses for a forced flush, a refresh and a flush after marking
// everything dirty. Reordering the endpoint's members, or the registers inside one, changes these
// lists.
TEST(RxBasebandEndpoint, WalksVisitTheMembersInTheirOrder) {
  // The map is built on a recording bus, so the accesses can be compared by address and order
  // without a simulated board behind them.
  qxtest::BuiltMap endpoint(qxtest::compositeKind<tRxBasebandEndpoint>(), kRxEndpoint);
  tStatus status;
  endpoint.map().flushRegMap(true, status);
  EXPECT_EQ(status.getCode(), 0);
  // The 15 writes come in groups: five for the baseband interface, one at 0x1BFFC, six from
  // 0x1BF00 and three from 0x1BFC4. The main-ADC window map adds none, as it has no registers. The
  // base passed to at() is 0, so the list holds absolute addresses.
  const std::vector<Touch> writes = qxtest::at(0, {0x1A000, 0x1A008, 0x1A014, 0x1A020, 0x1A030, 0x1BFFC, 0x1BF00,
                                                   0x1BF04, 0x1BF08, 0x1BF10, 0x1BF14, 0x1BF18, 0x1BFC4, 0x1BFC8,
                                                   0x1BFD0});
  // The whole log is compared, not just its writes, so a read made during the flush would show up
  // as an extra entry and fail the test.
  EXPECT_EQ(qxtest::touches(endpoint.bus.log()), writes);

  // The log keeps growing from walk to walk; without clearing it, the 15 writes above would stand
  // in front of the reads expected next.
  endpoint.bus.clearLog();
  endpoint.map().refreshRegMap(status);
  // A refresh covers a different set from a flush. It makes 14 reads: the same five baseband
  // registers, four from 0x1BFF0 and five from 0x1BFC0. The words from 0x1BF00 are written by a
  // flush but not read here, while 0x1BFF0 to 0x1BFF8, 0x1BFC0 and 0x1BFCC are read but not
  // written.
  EXPECT_EQ(qxtest::touches(endpoint.bus.log()),
            qxtest::at(0, {0x1A000, 0x1A008, 0x1A014, 0x1A020, 0x1A030, 0x1BFF0, 0x1BFF4, 0x1BFF8, 0x1BFFC, 0x1BFC0,
                           0x1BFC4, 0x1BFC8, 0x1BFCC, 0x1BFD0}));

  endpoint.bus.clearLog();
  // Marking the map dirty stands in for the force flag: the unforced flush that follows must write
  // the same registers in the same order as the forced one did.
  endpoint.map().markDirtyRegMap();
  endpoint.map().flushRegMap(false, status);
  EXPECT_EQ(qxtest::touches(endpoint.bus.log()), writes);
  // The refresh and the second flush share this status, so the check covers both walks.
  EXPECT_EQ(status.getCode(), 0);
}

// A flush of the endpoint goes on past a failed write. That differs from a run of separate
// register writes sharing one status, where the writes after the failure do not happen. The caller
// therefore learns of the error from the status at the end, with the other registers already on
// the bus.
TEST(RxBasebandEndpoint, AFailingWriteStopsNothingAndArrivesWithoutComponent) {
  qxtest::BuiltMap endpoint(qxtest::compositeKind<tRxBasebandEndpoint>(), kRxEndpoint);
  // Makes the write to the ADC window control fail, the second of the 15, so that a walk which
  // gave up at an error would leave 13 registers unwritten.
  endpoint.bus.failAddress(0x1A008, -61003);
  // The extended status is used because the test also looks at the component and file that may
  // travel with a code.
  tExtendedStatus status;
  endpoint.map().markDirtyRegMap();
  endpoint.map().flushRegMap(false, status);
  // 15 is the full count of a flush, so the attempt that failed is recorded too and the writes
  // behind it still went out.
  EXPECT_EQ(endpoint.bus.writes().size(), 15u);
  EXPECT_EQ(status.getCode(), -61003);
  // The code arrives bare: neither the component nor the file is filled in on the way through the
  // endpoint's walk.
  EXPECT_STREQ(status.getComponent(), "");
  EXPECT_STREQ(status.getFile(), "");
  // The cast holds because the map was built from the kind for this very type; it is needed to
  // reach the members, which the general map interface does not offer.
  auto& map = static_cast<tRxBasebandEndpoint&>(endpoint.map());
  // The register that failed stays dirty, so a later unforced flush can send it again, while one
  // whose write went through is clean. Clearing the flag before knowing the result would lose the
  // value.
  EXPECT_TRUE(map.rxBaseband.adcWindowControl.dirty);
  EXPECT_FALSE(map.rxBaseband.rxBasebandGainControl.dirty);
}

// The endpoint is a container: identifiers belong to its members and must be given to them, not to
// the endpoint. What it does pass on is the accessor and the reinitialization, which the second
// half of the test checks.
TEST(RxBasebandEndpoint, AcceptsNoIdentifierAndReinitializesEveryMember) {
  // An AcceptedCounts{} with nothing counted is the expected result. The range 0x4000 reaches past
  // the endpoint's last word at offset 0x3FFC, and 0x2000 is the size of the ADC window in front
  // of the baseband interface.
  EXPECT_EQ(qxtest::countAccepted(qxtest::compositeKind<tRxBasebandEndpoint>(), 0x4000), qxtest::AcceptedCounts{});
  EXPECT_EQ(qxtest::countAccepted(qxtest::compositeKind<tMainAdcRegMap>(), 0x2000), qxtest::AcceptedCounts{});
  qxtest::BuiltMap endpoint(qxtest::compositeKind<tRxBasebandEndpoint>(), kRxEndpoint);
  auto& map = static_cast<tRxBasebandEndpoint&>(endpoint.map());
  // The endpoint's versions are the same strings as the baseband interface map's, whereas the
  // main-ADC window map reports empty ones.
  EXPECT_STREQ(map.getVersion(), "1.0.0a20081713");
  EXPECT_STREQ(map.getOldestCompatibleVersion(), "1.0.0a14070816");
  EXPECT_STREQ(map.mainAdc.getVersion(), "");
  EXPECT_STREQ(map.mainAdc.getOldestCompatibleVersion(), "");
  // Starts at 4 so that the 0 expected below proves the call wrote the count even though it
  // failed. Both array arguments are null, as no format is to be returned.
  unsigned int count = 4;
  tStatus format;
  map.getRegisterFormat(0x8, count, nullptr, nullptr, format);  // the key of a member's register
  EXPECT_EQ(format.getCode(), -52002);
  EXPECT_EQ(count, 0u);

  tStatus status;
  // The key's top bit addresses the register as a whole. In 0x30002000 the part 0x2000 falls in
  // the 24-bit window field and 0x30000000 in the pulse mask, so the register has both a stored
  // value and pending pulses for the reinitialization to clear.
  map.rxBaseband.set(0x80000008, 0x30002000, status, 0);  // W and both pulse bits
  // Bit 4 is checked through pending further down, and the value 9 of the next line through
  // shadow, so the two kinds of state are covered in other members as well.
  map.regPortInterface.mutexReg.setBit4(true, status);
  map.endpointRequired.register0C.setValue(9, status);
  qxtest::RecordingAccessor other;
  // The accessor is replaced before the reinitialization, so the loop below shows two things at
  // once: the new accessor reached the members, and reinitializing did not take it away again.
  map.setAccessor(&other);
  map.reinitialize();
  // Both parts have to be cleared. A pulse left in pending would reach the chip with a later
  // flush, although the map was meant to start afresh.
  EXPECT_EQ(map.rxBaseband.adcWindowControl.shadow, 0u);
  EXPECT_EQ(map.rxBaseband.adcWindowControl.pending, 0u);
  EXPECT_EQ(map.regPortInterface.mutexReg.pending, 0u);
  EXPECT_EQ(map.endpointRequired.register0C.shadow, 0u);
  // The six entries are the endpoint itself and its five members.
  for (qxvyr::kernel::IIoAccessor* accessor :
       {map.getAccessor(), map.mainAdc.getAccessor(), map.rxBaseband.getAccessor(), map.endpointRequired.getAccessor(),
        map.regBusTrigger.getAccessor(), map.regPortInterface.getAccessor()}) {
    EXPECT_EQ(accessor, &other);
  }
  // Setting values, replacing the accessor and reinitializing change memory only; the bus the map
  // was built on saw no access at all.
  EXPECT_TRUE(endpoint.bus.log().empty());
}

// The main-ADC window map's walks do nothing at all, whatever the status holds.
TEST(RxBasebandEndpoint, TheMainAdcWindowMapHoldsNothing) {
  qxtest::RecordingAccessor bus;
  tMainAdcRegMap window(&bus, kRxEndpoint, 0, 0xFFFFFFFF);
  tStatus failed;
  // A code is put in beforehand to show that the walks leave a failed status as it was, neither
  // clearing it nor replacing it.
  failed.setCode(-7, "test", "", 0);
  window.flushRegMap(true, failed);
  window.refreshRegMap(failed);
  EXPECT_EQ(failed.getCode(), -7);
  tStatus status;
  // The same walks with a clean status, in case an earlier failure was what kept them quiet. The
  // forced flush matters most, since in a map with registers it would write them even when none is
  // dirty.
  window.flushRegMap(true, status);
  window.refreshRegMap(status);
  window.markDirtyRegMap();
  window.reinitialize();
  // This check has to come before the get below, which puts an error into the same status.
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(bus.log().empty());
  // A value other than 0, so that the last check proves get overwrote it. An identifier the map
  // does not know yields -52005 and a result of 0, not whatever the caller's variable held before.
  unsigned long value = 0xBAD;
  window.get(0x0, value, status, 0);
  EXPECT_EQ(status.getCode(), -52005);
  EXPECT_EQ(value, 0u);
}

} // namespace
