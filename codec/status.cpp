// codec/status.cpp: the words for each Status.
#include "codec/status.h"

namespace orvex {

const char* statusText(Status status) noexcept {
  switch (status) {
#define ORVEX_STATUS_TEXT(name, text) \
  case Status::name:                  \
    return text;
    ORVEX_STATUS_LIST(ORVEX_STATUS_TEXT)
#undef ORVEX_STATUS_TEXT
  }
  return "unknown status";
}

}  // namespace orvex
