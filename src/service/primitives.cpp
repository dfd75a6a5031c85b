#include "service/primitives.h"

#include <cstdint>

#include "driver/dcc.h"
#include "platform/conio.h"
#include "state/tables.h"

const char* const wm[NMODES] = {"dir", "reg", "pag", "old", "rpg", "roc"};

namespace {

// The start hint of a driver scan: for the speed table (CVs 67-94) the previous
// result less 2, elsewhere FEh.
char starthint(int CV, uint8_t last) {
  return static_cast<char>(CV >= 67 && CV <= 94 ? static_cast<uint8_t>(last - 2) : 0xFE);
}

// One driver scan with the hint from its own last result, which it then updates.
int hintedscan(int (*scan)(int, char), int CV, uint8_t& last) {
  const int result = scan(CV, starthint(CV, last));
  last = static_cast<uint8_t>(result);
  return result;
}

// "roc": the track off for a second before every register operation.
void powercycle() {
  dccmode(0);
  delay(1000);
  dccmode(2);
}

}  // namespace

int progmode() {
  return c.oldwritemode >= 0 && c.oldwritemode < NMODES ? c.oldwritemode : int{MODE_PAG};
}

void dccwrite(int CV, char val) {
  switch (progmode()) {
    case MODE_DIR:
      dccwriteDCV(CV - 1, val);
      break;
    case MODE_OLD:
      dccwriteDCV(CV, val);
      break;
    case MODE_ROC:
      powercycle();
      [[fallthrough]];
    case MODE_REG:
      dccwritereg(static_cast<char>(CV - 1), val);
      break;
    default:
      dccwritePCV(CV - 1, val);
      break;  // pag, rpg
  }
}

int dccverify(int CV, char val) {
  switch (progmode()) {
    case MODE_DIR:
      return dccverifyDCV(CV - 1, val);
    case MODE_OLD:
      return dccverifyDCV(CV, val);
    case MODE_ROC:
      powercycle();
      [[fallthrough]];
    case MODE_REG:
      return dccverifyCV(CV - 1, val);
    default:
      return dccverifyPCV(CV - 1, val);  // pag, rpg
  }
}

int dccscan(int CV) {
  switch (progmode()) {
    case MODE_DIR:
      return dccscanDCV(CV - 1);
    case MODE_OLD:
      return dccscanDCV(CV);
    case MODE_RPG:
      return dccscanPRCV(CV - 1);
    case MODE_ROC:
      powercycle();
      [[fallthrough]];
    case MODE_REG:
      return dccscanCV(CV - 1);
    default:
      return dccscanPCV(CV - 1);
  }
}

// A scan result of 1 may be a decoder that acknowledges everything: 0 is checked too.
int dccscanDCV(int CV) {
  static uint8_t last = 0;
  const int result = hintedscan(dccscanDCVhint, CV, last);
  return result == 1 && dccverifyDCV(CV, 0) == 1 ? 0 : result;
}

int dccscanPCV(int CV) {
  static uint8_t last = 0;
  return hintedscan(dccscanPCVhint, CV, last);
}

int dccscanPRCV(int CV) {
  static uint8_t last = 0;
  return hintedscan(dccscanPRCVhint, CV, last);
}

bool acknowledged(int answer) { return answer != 0 && answer != -1; }

int dccscanCV(int CV) {
  delay(20);
  dccverifyCV(CV, 10);  // warm-up; its answer means nothing
  delay(20);
  for (int i = 0; i < 256; ++i) {
    if (kbhit()) return -1;  // the key stays for the service loop
    delay(12);
    if (acknowledged(dccverifyCV(CV, static_cast<char>(i)))) return i;
  }
  return -1;
}
