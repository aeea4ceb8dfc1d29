// Gzip compression for the loopback test servers, on Beast's header-only deflate.
#include "tests/support/gzip.h"

#include <cstdint>

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>

namespace testsupport {
namespace {

void appendLittleEndian32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string Gzip(std::string_view data) {
  namespace zlib = boost::beast::zlib;
  // Magic, deflate, no flags, no time, no extra flags, unknown system.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  zlib::deflate_stream deflate;
  deflate.reset(6, 15, 8, zlib::Strategy::normal);
  const std::size_t head = out.size();
  out.resize(head + deflate.upper_bound(data.size()));
  zlib::z_params zs;
  zs.next_in = data.data();
  zs.avail_in = data.size();
  zs.next_out = out.data() + head;
  zs.avail_out = out.size() - head;
  boost::beast::error_code ec;
  // With room for upper_bound, one call compresses everything.
  deflate.write(zs, zlib::Flush::finish, ec);
  out.resize(head + zs.total_out);
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  appendLittleEndian32(out, crc.checksum());
  appendLittleEndian32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

}  // namespace testsupport
