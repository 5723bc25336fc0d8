/*
 * Compresses a byte span in one BrotliEncoderCompress call at maximum quality with the default
 * window. The buffer is sized by the library's worst-case bound plus 16 and then shrunk to the
 * written size.
 */
#include "brotli_encoder.hpp"

#include <brotli/encode.h>

namespace yanchu {

Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               plain.size(), plain.data(), &size, out.data()))
        return fail("brotli compression failed");
    out.resize(size);
    return out;
}

} // namespace yanchu
