#include "standin_host.h"

#include "host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define R_NO_REMAP
#include <R.h>

namespace standin {
namespace {

struct Block {
  char *data;
  std::size_t capacity;
  std::size_t bytes;  // asked for by its current user
};

struct Host {
  std::vector<Block> blocks;  // kept across calls and handed out again
  std::size_t used = 0;       // blocks handed out in the current call
  std::size_t held = 0, peak = 0;  // their bytes, and the most of the call
  int refuse = 0;
  int made = 0;
  std::jmp_buf *env = nullptr;
  char message[8192] = "";
  int kind = -1;  // the last error's ErrorKind, -1 for Rf_error
  void (*interrupt)() = nullptr;
  ~Host() {
    for (Block &b : blocks) std::free(b.data);
  }
};

Host &host() {
  static Host h;
  return h;
}

char *allocate(std::size_t bytes) {
  Host &h = host();
  if (++h.made == h.refuse) return nullptr;
  if (bytes == 0) bytes = 1;
  if (h.used == h.blocks.size()) h.blocks.push_back(Block{nullptr, 0, 0});
  Block &b = h.blocks[h.used++];
  if (b.capacity < bytes) {
    std::free(b.data);
    b.data = static_cast<char *>(std::malloc(bytes));
    if (b.data == nullptr) std::abort();
    b.capacity = bytes;
  }
  b.bytes = bytes;
  h.held += bytes;
  if (h.held > h.peak) h.peak = h.held;
  return b.data;
}

}  // namespace

void refuseAllocation(int n) { host().refuse = n; }
std::size_t peakBytes() { return host().peak; }
int allocations() { return host().made; }

void beginCall(std::jmp_buf *env) {
  Host &h = host();
  h.env = env;
  h.used = 0;
  h.held = h.peak = 0;
  h.made = 0;
  h.message[0] = '\0';
  h.kind = -1;
}

void endCall() { host().env = nullptr; }

const char *lastMessage() { return host().message; }
int lastKind() { return host().kind; }
void onInterruptPoll(void (*poll)()) { host().interrupt = poll; }

}  // namespace standin

extern "C" char *R_alloc(std::size_t nelem, int eltsize) {
  // Contents are left as the block's last user left them (or garbage).
  char *p = standin::allocate(nelem * (std::size_t)eltsize);
  if (p != nullptr) std::memset(p, 0xA5, nelem * (std::size_t)eltsize);
  return p;
}

extern "C" char *S_alloc(long nelem, int eltsize) {
  std::size_t bytes = (std::size_t)nelem * (std::size_t)eltsize;
  char *p = standin::allocate(bytes);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

// R's mark of its allocation stack: blocks handed out after a mark are
// taken back when it is set again.
extern "C" void *vmaxget(void) { return (void *)(standin::host().used + 1); }
extern "C" void vmaxset(const void *mark) {
  standin::Host &h = standin::host();
  std::size_t to = (std::size_t)mark - 1;
  for (std::size_t b = to; b < h.used; ++b) h.held -= h.blocks[b].bytes;
  h.used = to;
}

extern "C" void Rf_error(const char *format, ...) {
  standin::Host &h = standin::host();
  va_list args;
  va_start(args, format);
  std::vsnprintf(h.message, sizeof h.message, format, args);
  va_end(args);
  if (h.env == nullptr) std::abort();  // an error outside any call
  std::longjmp(*h.env, 1);
}

// The kernels' host calls: an error of a kind leaves the call as Rf_error
// does, keeping its kind; an interrupt poll runs the test's hook, if any.
namespace norsvik {

void fail(ErrorKind kind, const char *format, ...) {
  standin::Host &h = standin::host();
  va_list args;
  va_start(args, format);
  std::vsnprintf(h.message, sizeof h.message, format, args);
  va_end(args);
  h.kind = (int)kind;
  if (h.env == nullptr) std::abort();
  std::longjmp(*h.env, 1);
}

void checkInterrupt() {
  if (standin::host().interrupt != nullptr) standin::host().interrupt();
}

}  // namespace norsvik
