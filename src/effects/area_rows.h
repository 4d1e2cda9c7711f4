#ifndef SHOTGLAZE_EFFECTS_AREA_ROWS_H_
#define SHOTGLAZE_EFFECTS_AREA_ROWS_H_

#include <cstddef>
#include <cstdint>

namespace shotglaze {

// One row's part in a weighted sum of rows, byte by byte: sums[i] = w *
// line[i] for the first row (`first`), sums[i] += w * line[i] for the
// others, and for the last (`last`) the sum is then rounded to 1/256 of
// itself, (sums[i] + 128) >> 8. The sums must fit in 32 bits.
void weigh_row(const uint8_t* line, size_t n, uint32_t w, uint32_t* sums, bool first, bool last);

}  // namespace shotglaze

#endif  // SHOTGLAZE_EFFECTS_AREA_ROWS_H_
