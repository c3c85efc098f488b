/*
 * Length-prefixed JSON framing for the remote-method connection. EncodeFrame dumps a message and
 * prepends its 4-byte big-endian length. TFrameDecoder collects received bytes in buffer_, where
 * start_ marks the first byte not yet handed out, and hands out whole frames through NextText or
 * Next. Next parses through ParseMessage, which bounds nesting and value count before building
 * anything. A caller feeds bytes, uses Wanted to size the next read, and calls Next until it
 * answers false. The Base64 helpers wrap OpenSSL's EVP block functions for blob values.
 */
#include "common/Wire.h"

#include <openssl/evp.h>

namespace vl {

std::string EncodeFrame(const json& message) {
    // The replace handler substitutes U+FFFD for invalid UTF-8 instead of throwing.
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > kMaxFrame) {
        throw TWireError("message over 64 MiB");
    }
    // The cast cannot truncate, since the size is at most 64 MiB. For example, 300 = 0x12C is sent
    // as 00 00 01 2C.
    uint32_t n = static_cast<uint32_t>(text.size());
    std::string frame(4, '\0');
    frame[0] = static_cast<char>(n >> 24);
    frame[1] = static_cast<char>(n >> 16);
    frame[2] = static_cast<char>(n >> 8);
    frame[3] = static_cast<char>(n);
    return frame + text;
}

namespace {

uint32_t LengthAt(const std::string& buffer, size_t at) {
    auto b = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(buffer[at + i]));
    };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

void TFrameDecoder::Feed(const char* data, size_t size) {
    // Once everything has been handed out, the buffer restarts empty instead of growing.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.append(data, size);
    // The header is checked as soon as its 4 bytes are present, so an oversized frame is refused
    // before its body is buffered.
    if (buffer_.size() - start_ >= 4 && LengthAt(buffer_, start_) > kMaxFrame) {
        throw TWireError("frame over 64 MiB");
    }
}

size_t TFrameDecoder::Wanted() const {
    size_t have = buffer_.size() - start_;
    if (have < 4) {
        return 4 - have;
    }
    size_t need = 4 + LengthAt(buffer_, start_);
    // Answers 1 when a whole frame is already present, to keep the at-least-1 promise. For
    // example, with 2 bytes held it answers 2; with a length of 10 and 6 bytes held it answers 14
    // - 6 = 8.
    return need > have ? need - have : 1;
}

bool TFrameDecoder::NextText(std::string& text) {
    size_t have = buffer_.size() - start_;
    if (have < 4) {
        return false;
    }
    uint32_t n = LengthAt(buffer_, start_);
    if (n > kMaxFrame) {
        throw TWireError("frame over 64 MiB");
    }
    if (have < 4 + static_cast<size_t>(n)) {
        return false;
    }
    text.assign(buffer_, start_ + 4, n);
    start_ += 4 + n;
    // Compaction happens only when the consumed prefix is over 1 MiB and more than half the
    // buffer, so the cost of the erase copies is spread over many frames.
    if (start_ > (1u << 20) && start_ * 2 > buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return true;
}

bool TFrameDecoder::Next(json& message) {
    std::string text;
    if (!NextText(text)) {
        return false;
    }
    message = ParseMessage(text);
    return true;
}

json ParseMessage(std::string_view text) {
    // One pass over the bytes before any value is built. Every value but the
    // first follows a "[", "{" or ",", so counting those bounds the values;
    // inside strings nothing counts.
    size_t depth = 0, elements = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '"':
                // Skips a string's body. Stepping i + 2 past each backslash steps over the escaped
                // character, so \" does not end the string. An unterminated string runs to the
                // end, and the parse below rejects it.
                i = text.find_first_of("\"\\", i + 1);
                while (i != std::string_view::npos && text[i] == '\\') {
                    i = text.find_first_of("\"\\", i + 2);
                }
                if (i == std::string_view::npos) {
                    i = text.size();
                }
                break;
            case '[':
            case '{':
                if (++depth > kMaxJsonDepth) {
                    throw TWireError("a message nested deeper than " +
                                     std::to_string(kMaxJsonDepth) + " levels");
                }
                [[fallthrough]];
            case ',':
                if (++elements > kMaxJsonElements) {
                    throw TWireError("a message of more than " + std::to_string(kMaxJsonElements) +
                                     " values");
                }
                break;
            case ']':
            case '}':
                // Stray closers do not push depth below zero; the parser rejects them.
                if (depth > 0) {
                    --depth;
                }
                break;
            default:
                break;
        }
    }
    // With exceptions off, bad text comes back as a discarded value instead of throwing.
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        throw TWireError("a message that is not a JSON object");
    }
    return message;
}

std::string Base64Encode(std::string_view bytes) {
    // Four characters for each 3 bytes, rounded up; for example, 5 bytes give 8 characters.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        throw TWireError("bad base64 text");
    }
    // EVP_DecodeBlock counts 3 bytes for every 4 characters, padding included, so the padding is
    // subtracted below. For example, "QQ==" decodes to n = 3 with 2 padding characters, which
    // leaves 1 byte.
    std::string bytes(3 * text.size() / 4, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) {
        throw TWireError("bad base64 text");
    }
    size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=')
        ++pad;
    bytes.resize(static_cast<size_t>(n) - pad);
    return bytes;
}

}  // namespace vl
