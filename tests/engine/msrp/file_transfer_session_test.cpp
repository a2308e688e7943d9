// File transfer through the MSRP library over loopback: one stack with a passive and an
// active session, the sender's chunks asked for by the session through the message handler,
// the receiver fed every SEND (whole or in pieces) as the session delivers it, and the
// receiver's success REPORT completing the sender. The test plays the MSRP call between.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "engine/msrp/file_transfer.h"
#include "msrp/msrp_handlers.h"
#include "msrp/msrp_message.h"
#include "msrp/msrp_stack.h"
#include "msrp/msrp_transport.h"
#include "sip/base/FdSet.h"

namespace qtx {
namespace {

class LoopbackResolver : public msrp::CDnsResolverInterface {
 public:
  void Resolve(const sip::Data&, const sip::Data&, const sip::Data&, msrp::CDnsResolverCallback* callback) override {
    callback->OnResolved("127.0.0.1");
  }
};

// What no session claims; nothing is expected here.
class Unclaimed : public msrp::CMsrpHandler {
 public:
  void OnMessage(const msrp::CMsrpMessage&) override {}
  void OnResponse(const msrp::CMsrpMessage&) override {}
};

// The receiving call: every delivered SEND goes to its transfer.
class Receiver : public msrp::CMsrpHandler {
 public:
  void OnMessage(const msrp::CMsrpMessage& message) override {
    if (message.methodType() == msrp::SEND && transfer.ProcessMessage(message) != 0) failed = true;
  }
  void OnResponse(const msrp::CMsrpMessage&) override {}

  FileTransfer transfer;
  bool failed = false;
};

// The sending call: its message handler answers the session from the transfer. A REPORT
// comes through the message handler while the session still holds the message's record,
// and through the session handler after (a short message's record ends with its 200).
class Sender : public msrp::CMsrpHandler, public msrp::MsrpMessageHandler {
 public:
  void OnMessage(const msrp::CMsrpMessage&) override {}
  void OnResponse(const msrp::CMsrpMessage& message) override { Report(message); }
  int GetData(sip::Data& bytes, std::uint64_t first, std::uint64_t last) override {
    return transfer.ReadChunk(bytes, first, last);
  }
  void OnResponse(const msrp::CMsrpMessage& message, int, const sip::Data&) override { Report(message); }
  void Report(const msrp::CMsrpMessage& message) {
    if (message.methodType() == msrp::REPORT && transfer.ProcessReport(message) != 0) failed = true;
  }

  FileTransfer transfer;
  bool failed = false;
};

struct Loopback {
  Loopback() : stack(&unclaimed, &resolver, 8192, 2048) {
    transport = std::make_shared<msrp::CTcpTransport>(msrp::CTcpTransport::TcpName);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, transport->Bind(reinterpret_cast<const sockaddr&>(address)));
    EXPECT_EQ(0, transport->Listen());
    stack.AddTransport(transport);
  }
  msrp::CSessionInfo Info(msrp::CMsrpHandler* handler) const {
    msrp::CSessionInfo info;
    info.host = "127.0.0.1";
    info.port = sip::Data(transport->GetBoundPort());
    info.transportParameter = "tcp";
    info.scheme = "msrp";
    info.handler = handler;
    info.transportName = "TCP";
    return info;
  }
  bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      sip::FdSet fdset;
      stack.BuildFdSet(fdset);
      fdset.selectMilliSeconds(5);
      stack.Process(fdset);
    }
    return true;
  }

  LoopbackResolver resolver;
  Unclaimed unclaimed;
  msrp::CMsrpStack stack;
  std::shared_ptr<msrp::CTcpTransport> transport;
};

std::string RandomBytes(size_t n) {
  std::mt19937 rng(11);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileTransferOverMsrp : public ::testing::TestWithParam<size_t> {};

TEST_P(FileTransferOverMsrp, FileArrivesWholeAndTheReportCompletesTheSender) {
  const size_t size = GetParam();
  const std::string dir = testing::TempDir() + "/over_msrp_" + std::to_string(size);
  ::mkdir(dir.c_str(), 0700);
  const std::string from = dir + "/sent.bin";
  const std::string to = dir + "/received.bin";
  const std::string bytes = RandomBytes(size);
  {
    std::ofstream out(from, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  Loopback net;
  Sender sender;
  Receiver receiver;
  MsrpFileMedium offer;
  ASSERT_EQ(sender.transfer.InitSendFile(from.c_str(), "sent.bin", "application/octet-stream", nullptr, nullptr,
                                         eDigestNone, nullptr, 0, 0, 0, offer),
            0);
  ASSERT_EQ(receiver.transfer.InitFromMedium(1, 2, sip::NameAddr(), offer), 0);
  ASSERT_EQ(receiver.transfer.SetInterface(eFileTransferDirect, to.c_str(), 0), 0);
  ASSERT_EQ(receiver.transfer.Begin(), 0);
  ASSERT_EQ(sender.transfer.Begin(), 0);

  const sip::Data receiverId = net.stack.CreateSession(net.Info(&receiver));
  const sip::Data url = "msrp://127.0.0.1:" + sip::Data(net.transport->GetBoundPort()) + "/" + receiverId + ";tcp";
  const sip::Data senderId = net.stack.CreateActiveSession(url, net.Info(&sender));
  ASSERT_EQ(0, net.stack.SendMessage(senderId, "application/octet-stream", size, 1, FileTransfer::kUnset, &sender));

  ASSERT_TRUE(net.Until([&] { return receiver.transfer.IsDone() || receiver.failed || sender.failed; }));
  ASSERT_FALSE(receiver.failed);
  EXPECT_TRUE(sender.transfer.IsDone());
  EXPECT_TRUE(ReadFile(to) == bytes) << "the received file differs";

  // The receiving call acknowledges everything it stored.
  const FileTransfer& got = receiver.transfer;
  ASSERT_EQ(0, net.stack.SendReport(receiverId, got.GetMessageId(), 200, 1, got.GetPosition() - 1, size));
  ASSERT_TRUE(net.Until([&] { return sender.transfer.IsReportComplete() || sender.failed; }));
  EXPECT_FALSE(sender.failed);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileTransferOverMsrp,
                         ::testing::Values(size_t{1}, size_t{2049}, size_t{1024 * 1024 + 3}));

}  // namespace
}  // namespace qtx
