#pragma once

namespace velmora {

// Sets the C library's allocator up for one conversion per process. Called once,
// first thing in main.
//
// A fresh 4 KiB page costs a page fault on first touch; on virtual machines that is
// about 10 us, and a small icon's run touches some 700 of them: more time than the
// conversion itself. Blocks below a few MiB are therefore taken from a heap that keeps
// what is freed for the next block and lies on huge pages, which fault 2 MiB at a time.
// Larger blocks are mapped on their own as before and advised by their owners.
void PrepareProcessHeap();

}  // namespace velmora
