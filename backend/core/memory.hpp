// Process-wide allocator settings.
#pragma once

namespace vantrel {

// Answers pass through buffers of megabytes on many worker threads. Blocks
// from 256 KiB up are mapped on their own and go back to the system when
// freed; otherwise each thread's heap keeps what its largest answer took.
void returnLargeBlocks();

// Gives the heaps' free pages back to the system. Many small blocks freed
// together (a large import's records) leave pages a heap cannot trim from
// its top; worth its few milliseconds only after such work.
void returnFreePages();

}  // namespace vantrel
