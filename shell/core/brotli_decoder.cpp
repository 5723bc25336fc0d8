#include "brotli_decoder.hpp"

#include <brotli/decode.h>
#include <memory>

namespace yanchu {

std::optional<std::vector<std::uint8_t>>
brotli_decompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(compressed.size());
    out.resize(out.capacity() > 0 ? out.capacity() : 1);

    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    std::size_t written = 0;
    for (;;) {
        std::uint8_t* next_out = out.data() + written;
        std::size_t available_out = out.size() - written;
        const auto state = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                         &available_out, &next_out, nullptr);
        written = out.size() - available_out;
        if (state == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the entry is not what the builder wrote.
            if (available_in != 0) return std::nullopt;
            out.resize(written);
            return out;
        }
        if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        // An error, or a stream cut short (the decoder wants input that does not exist).
        return std::nullopt;
    }
}

} // namespace yanchu
