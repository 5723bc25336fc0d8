// One WebSocket client connection over a plain socket, for load generators that must cost the
// service's cores as little as they can: no TLS, no library, masked frames out, text frames in.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace yanchu::bench {

// One WebSocket over a plain socket: the handshake blocks, then the socket is non-blocking
// and frames are read and written as epoll reports it ready.
class RawSocket {
  public:
    // Connects only to the loopback address on the given port and does the upgrade with blocking
    // calls, so the object either exists with an open WebSocket or the constructor has thrown.
    RawSocket(int port, const std::string& path) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
        int one = 1;
        // Disables Nagle's algorithm so each small frame leaves at once instead of waiting to
        // coalesce with later ones.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The key is fixed, and only the reply's status line is checked below; no accept value is
        // verified.
        std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
        if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            throw std::runtime_error("handshake not sent");
        std::size_t end;
        // Reads until the blank line that ends the response headers; each pass searches in_ again
        // from its start.
        while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("handshake not answered");
            in_.append(buf, static_cast<std::size_t>(n));
        }
        if (!in_.starts_with("HTTP/1.1 101"))
            throw std::runtime_error("handshake refused: " + in_.substr(0, in_.find('\r')));
        // Drops only the headers, so any frames the service sent right behind the 101 reply stay
        // in in_ for the first read_frames.
        in_.erase(0, end + 4);
        // Made non-blocking only after the handshake, so later reads and writes return EAGAIN
        // instead of stalling the epoll loop.
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~RawSocket() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would leave two owners closing the same descriptor.
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    int fd() const { return fd_; }
    // True while encoded bytes are still queued; the caller then watches for writability and calls
    // flush.
    bool wants_write() const { return !out_.empty(); }

    // Queues one masked frame (clients must mask) and writes what the socket takes.
    void send(std::string_view payload, int opcode = 0x1) {
        // The length takes one of three forms: a 300-byte payload gives 0xFE (mask bit plus 126)
        // then 0x01 0x2C, and one of 70,000 bytes gives 0xFF then eight big-endian length bytes.
        std::size_t n = payload.size();
        // FIN is always set, so each message leaves as a single frame.
        out_.push_back(static_cast<char>(0x80 | opcode));
        if (n < 126) {
            out_.push_back(static_cast<char>(0x80 | n));
        } else if (n < 65536) {
            out_.push_back(static_cast<char>(0x80 | 126));
            out_.push_back(static_cast<char>(n >> 8));
            out_.push_back(static_cast<char>(n & 0xff));
        } else {
            out_.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                out_.push_back(static_cast<char>((n >> shift) & 0xff));
        }
        // A fresh random mask for every frame; payload byte i is XORed with mask[i % 4].
        unsigned char mask[4];
        randombytes_buf(mask, sizeof mask);
        out_.append(reinterpret_cast<char*>(mask), 4);
        for (std::size_t i = 0; i < n; ++i)
            out_.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        flush();
    }
    void flush() {
        while (!out_.empty()) {
            ssize_t n = write(fd_, out_.data(), out_.size());
            // On EAGAIN or an error the rest stays in out_ for a later flush.
            if (n <= 0) return;
            out_.erase(0, static_cast<std::size_t>(n));
        }
    }

    // Reads what is there and hands every complete text message to `on_text`; answers pings.
    // False once the service closed the connection.
    template <typename F> bool read_frames(F&& on_text) {
        // Drains the socket until read fails, which is EAGAIN once it is empty, appending
        // everything to in_ before any parsing.
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            // Zero means end of stream, and false is returned at once without parsing what is
            // buffered.
            if (n == 0) return false;
            if (n < 0) break;
            in_.append(buf, static_cast<std::size_t>(n));
        }
        // at advances over whole frames only; in_ is erased up to it at the end, so a partial
        // frame waits for the next call.
        std::size_t at = 0;
        while (in_.size() - at >= 2) {
            auto b0 = static_cast<unsigned char>(in_[at]);
            auto b1 = static_cast<unsigned char>(in_[at + 1]);
            // No mask key is read, since frames from a server arrive unmasked; the header is 2, 4
            // or 10 bytes as the 7-bit length is a value, 126 or 127.
            std::size_t header = 2, len = b1 & 0x7f;
            if (len == 126) {
                if (in_.size() - at < 4) break;
                len = (static_cast<unsigned char>(in_[at + 2]) << 8) |
                      static_cast<unsigned char>(in_[at + 3]);
                header = 4;
            } else if (len == 127) {
                if (in_.size() - at < 10) break;
                len = 0;
                for (int i = 0; i < 8; ++i)
                    len = (len << 8) | static_cast<unsigned char>(in_[at + 2 + i]);
                header = 10;
            }
            // Stops at a frame whose payload has not fully arrived: a header of 4 with len 300
            // needs 304 bytes from at.
            if (in_.size() - at < header + len) break;
            std::string_view payload(in_.data() + at + header, len);
            int opcode = b0 & 0x0f;
            // Text and continuation payloads accumulate in message_, which persists across calls,
            // until a frame with FIN set hands over the whole message.
            if (opcode == 0x1 || opcode == 0x0) {
                message_.append(payload);
                if (b0 & 0x80) {
                    on_text(message_);
                    message_.clear();
                }
            } else if (opcode == 0x9) {
                // The pong echoes the ping's payload; send only touches out_, so the payload view
                // into in_ stays valid.
                send(payload, 0xA);
            } else if (opcode == 0x8) {
                return false;
            }
            at += header + len;
        }
        in_.erase(0, at);
        return true;
    }

  private:
    int fd_ = -1;
    // in_ holds received bytes not yet parsed, out_ encoded frames not yet written, and message_ a
    // text message assembled from fragments.
    std::string in_, out_, message_;
};

} // namespace yanchu::bench
