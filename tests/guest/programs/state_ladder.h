/* The cases of a large switch, from one macro: a program defines STATE(n), the code of case n,
   and STATES<count>(first) expands to the cases first .. first + count - 1. */
#ifndef MARLIX_STATE_LADDER_H
#define MARLIX_STATE_LADDER_H

#define STATES2(n) STATE(n) STATE((n) + 1)
#define STATES4(n) STATES2(n) STATES2((n) + 2)
#define STATES8(n) STATES4(n) STATES4((n) + 4)
#define STATES16(n) STATES8(n) STATES8((n) + 8)
#define STATES32(n) STATES16(n) STATES16((n) + 16)
#define STATES64(n) STATES32(n) STATES32((n) + 32)
#define STATES128(n) STATES64(n) STATES64((n) + 64)
#define STATES256(n) STATES128(n) STATES128((n) + 128)

#endif
