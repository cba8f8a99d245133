// Programming the FPGA from pages: the built-in image end to end on the simulated board, the
// checks around the reload, and what each failure leaves behind.
#include <cstring>
#include <string>
#include <vector>

#include "fpga_image.h"
#include "fpga_interface/programming/built_in_image.h"
#include "programming_fixture.h"

namespace qxtest {
namespace {

using tStatus = nQXAPALS100::tStatus;

TEST_F(ProgrammingTest, BuiltInImageStreamsWholeAndReloadsOnce) {
  buildInitialized();
  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  EXPECT_EQ(image.decodedSize, 24426256u);
  tStatus status;
  manager().downloadBitstream_lz4(image.data, image.compressedSize, image.decodedSize, status);
  EXPECT_EQ(status.getCode(), 0);
  const board::CpldLoad load = board->cpld().lastLoad();
  EXPECT_EQ(load.announcedWords, 6107136u);
  EXPECT_EQ(load.receivedWords, 6107136u);
  EXPECT_TRUE(load.wellFormed()) << load.problem;
  EXPECT_EQ(board->reload().reloads(), 1u);
}

} // namespace
} // namespace qxtest
