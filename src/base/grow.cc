#include "base/grow.h"

// libstdc++ keeps the length in a member that only the string itself may
// set; its C++23 resize_and_overwrite does what we need with it, but the
// toolchains we build with do not have that in C++20. An explicit
// instantiation may name a private member, so a pointer to it is taken
// once, here. Other libraries take the portable way (grow.h) and need
// nothing from this file.
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI

namespace file_scanner::grow_detail {

namespace {

using length_setter = void (std::string::*)(std::string::size_type);

struct setter_tag {
  friend length_setter setter(setter_tag);
};

template <length_setter Member>
struct setter_of {
  friend length_setter setter(setter_tag) { return Member; }
};

template struct setter_of<&std::string::_M_set_length>;

}  // namespace

void set_length(std::string& text, std::size_t n) {
  (text.*setter(setter_tag{}))(n);
}

}  // namespace file_scanner::grow_detail

#endif
