/*
 * Answers discovery datagrams on a UDP socket through a Listener held in a shared_ptr. The
 * constructor opens and binds the socket and starts a receive. Each completion handler answers a
 * matching request and starts the next receive. The destructor posts the close onto the socket's
 * strand, so the Listener outlives the responder until the aborted receive has run.
 */
#include "server/host/DiscoveryResponder.h"

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <string>
#include <string_view>

#include "common/Discovery.h"

namespace vl {

namespace asio = boost::asio;
using asio::ip::udp;

// Pending receives hold the listener alive, and every socket operation runs on
// one strand, so closing it from another thread is safe.
struct TDiscoveryResponder::Listener : std::enable_shared_from_this<Listener> {
    Listener(asio::io_context& io, std::string answer)
        : socket(asio::make_strand(io)), answer(std::move(answer)) {}

    void Receive() {
        socket.async_receive_from(
            asio::buffer(buffer), peer,
            [self = shared_from_this()](const boost::system::error_code& ec, size_t size) {
                // Capturing self keeps the Listener alive while a receive is pending, even after
                // the responder has released listener_.
                self->OnDatagram(ec, size);
            });
    }

    void OnDatagram(const boost::system::error_code& ec, size_t size) {
        // The close posted by the destructor aborts the pending receive; returning here without a
        // new Receive drops the last reference.
        if (ec == asio::error::operation_aborted || !socket.is_open()) {
            return;
        }
        // Read errors and other payloads get no answer but are still followed by a new Receive, so
        // listening goes on.
        if (!ec && std::string_view(buffer.data(), size) == kDiscoveryRequest) {
            boost::system::error_code ignored;
            // The answer is sent synchronously on the strand, and a failed send is dropped.
            socket.send_to(asio::buffer(answer), peer, 0, ignored);
        }
        Receive();
    }

    udp::socket socket;
    const std::string answer;
    // 65536 bytes holds any UDP payload, so a datagram is never truncated before it is compared.
    std::array<char, 65536> buffer{};
    udp::endpoint peer;
};

TDiscoveryResponder::TDiscoveryResponder(asio::io_context& io, const udp::endpoint& at,
                                         int appServerPort, int ftpServerPort)
    : listener_(std::make_shared<Listener>(io, DiscoveryAnswer(appServerPort, ftpServerPort))) {
    // open and bind throw on failure, so no receive is started then.
    listener_->socket.open(at.protocol());
    listener_->socket.bind(at);
    listener_->Receive();
}

TDiscoveryResponder::~TDiscoveryResponder() {
    asio::post(listener_->socket.get_executor(), [listener = listener_] {
        boost::system::error_code ignored;
        listener->socket.close(ignored);
    });
}

udp::endpoint TDiscoveryResponder::LocalEndpoint() const {
    // When at has port 0, this returns the port the system chose.
    return listener_->socket.local_endpoint();
}

}  // namespace vl
