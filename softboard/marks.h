// marks.h - the pixels a set-up triangle may cover, as the marks of a colour buffer's
// contents (framebuffer.h) hold them: per row, a range of columns.
#ifndef SOFTBOARD_MARKS_H
#define SOFTBOARD_MARKS_H

#include "softboard/framebuffer.h"
#include "softboard/setup.h"

namespace softboard {

// Marks, in contents that are known, every pixel inside the clip the triangle may cover: a
// triangle of many rows each row's columns between its edges and a pixel more either side, a
// small one its bounding box.
void markTriangle(Contents& contents, const Triangle& tri, const Rect& clip);

// markTriangle of a triangle whose reach (shade.h) inside the clip is box, known beforehand:
// the same marks.
void markReach(Contents& contents, const Triangle& tri, const Rect& box);

} // namespace softboard

#endif
