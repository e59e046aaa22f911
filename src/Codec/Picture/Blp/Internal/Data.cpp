#include "Codec/Picture/Blp/Internal/Data.hpp"

namespace Codec::Picture::Blp::Internal {

std::string showt(const BlpStruct&) { return "BlpStruct {\n}"; }

}  // namespace Codec::Picture::Blp::Internal
