// A network's model string split into its nodes' names and parents in one
// pass.
#include "net_kernels.h"

namespace norsvik {
namespace {

inline bool isNameByte(char c) {
  return c != '[' && c != ']' && c != '|' && c != ':';
}

// The name at text[*at..], one byte at least; false if there is none.
bool takeName(const char *text, int n, int *at, NameSpan *name) {
  int from = *at;
  while (*at < n && isNameByte(text[*at])) ++*at;
  name->from = from;
  name->length = *at - from;
  return name->length > 0;
}

}  // namespace

int splitModelString(const char *text, int n, NameSpan *names, int *first) {
  int at = 0, nNodes = 0, nNames = 0;
  while (at < n) {
    if (text[at++] != '[') return -1;
    first[nNodes++] = nNames;
    if (!takeName(text, n, &at, &names[nNames++])) return -1;
    if (at < n && text[at] == '|') {
      do {
        ++at;
        if (!takeName(text, n, &at, &names[nNames++])) return -1;
      } while (at < n && text[at] == ':');
    }
    if (at == n || text[at++] != ']') return -1;
  }
  first[nNodes] = nNames;
  return nNodes > 0 ? nNodes : -1;
}

}  // namespace norsvik
