/* Moving integers, characters and strings between the G-machine stack and C. Plain C. */
#ifndef ZELK_CCALL_H
#define ZELK_CCALL_H

#include "gm.h"

#ifdef __cplusplus
extern "C" {
#endif

int getInt(void);
int getChr(void);
string getString(void);
void pushCInt(int n);
void pushCChr(char c);
void pushCString(string s);

#ifdef __cplusplus
}
#endif

#endif
