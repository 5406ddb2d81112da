// Process-wide allocator settings.
#pragma once

namespace vantrel {

// Answers pass through buffers of megabytes on many worker threads. Blocks
// up to 32 MiB come from the heaps, where the next large call finds them,
// instead of being mapped afresh with every page faulted in again; those
// left inside a heap go back to the system when told (below).
void returnLargeBlocks();

// Gives the heaps' free pages back to the system once no large call has
// ended for a moment: calls that follow one another (an import previewed,
// then applied) keep their pages, and an idle program holds no more than
// it did before them.
void returnFreePagesSoon();

}  // namespace vantrel
