#pragma once
// The CV table editor: values typed into the table on the screen, marked as changed,
// and the Save command offered on the way out.

void edittable();  // key e
