#include "Codec/Picture/Blp/Internal/Convert.hpp"

#include <stdexcept>

namespace Codec::Picture::Blp::Internal {

DynamicImage toPngRepresentable(const DynamicImage& image) { return image; }
ImageRGB16 convertFloatImage16(const ImageRGBF&) { throw std::logic_error("convertFloatImage16: not yet built"); }
ImageRGBA8 convertCMYK8Image(const ImageCMYK8&) { throw std::logic_error("convertCMYK8Image: not yet built"); }
ImageRGBA16 convertCMYK16Image(const ImageCMYK16&) { throw std::logic_error("convertCMYK16Image: not yet built"); }
ImageCMYK8 toBlpCMYK8(const ImageRGBA8&) { throw std::logic_error("toBlpCMYK8: not yet built"); }
ImageRGBA8 toBlpUncompressable(const DynamicImage&) { throw std::logic_error("toBlpUncompressable: not yet built"); }

}  // namespace Codec::Picture::Blp::Internal
