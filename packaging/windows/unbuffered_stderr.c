/* Linked into cwebp.exe only. The Windows C runtime buffers standard error fully
   when it is a pipe, so a program reading cwebp's "-progress" lines got them all
   at the end of the encode; unbuffered, each arrives as it is written. */
#include <stdio.h>

__attribute__((constructor)) static void velmora_unbuffered_stderr(void) {
    setvbuf(stderr, NULL, _IONBF, 0);
}
