#include "core/memory.hpp"

#include <malloc.h>

namespace vantrel {

void returnLargeBlocks() {
  // A fixed threshold also stops glibc from raising it after each large free.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void returnFreePages() { malloc_trim(0); }

}  // namespace vantrel
