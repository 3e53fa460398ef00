#include "layers/grow.h"

namespace file_scanner {

namespace {

// libstdc++ keeps the length in a member that only the string itself may
// set; its C++23 resize_and_overwrite does what we need with it, but the
// toolchains we build with do not have that in C++20. An explicit
// instantiation may name a private member, so a pointer to it is taken
// once, here.
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
using length_setter = void (std::string::*)(std::string::size_type);

struct setter_tag {
  friend length_setter setter(setter_tag);
};

template <length_setter Member>
struct setter_of {
  friend length_setter setter(setter_tag) { return Member; }
};

template struct setter_of<&std::string::_M_set_length>;
#endif

}  // namespace

void set_text_length(std::string& text, std::size_t n) {
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
  (text.*setter(setter_tag{}))(n);
#elif !defined(__cpp_lib_string_resize_and_overwrite)
#error "no way to set a text's length without clearing it"
#else
  // append_written uses resize_and_overwrite itself.
  text.resize(n);
#endif
}

}  // namespace file_scanner
