// IAX2 clients on a manager's socket: the DTMF table, starts refused while a transaction runs,
// the release's refresh of 0 seen by the registrar, and the QUITCMD that ends every run.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_manager.h"
#include "engine/core/hook_log_capture.h"
#include "engine/iax2/iax2_client.h"
#include "engine/iax2/iax2_manager.h"
#include "peer/iax2_registrar.h"

namespace {

using qtx::Iax2Client;
using qtx::Iax2Manager;
using qtx::Iax2Queue;

// The event codes a queue holds, taken out.
std::vector<int> Take(const std::shared_ptr<Iax2Queue>& queue) {
  std::vector<int> out;
  iax2::iax_node* chain = iax2::list_take_all(queue->GetList(), 1);
  for (iax2::iax_node* n = chain; n != nullptr; n = n->next) out.push_back(n->item->event);
  iax2::node_chain_free(chain);
  return out;
}

// Collects a queue's events until one with that code came (bounded).
bool WaitEvent(const std::shared_ptr<Iax2Queue>& queue, std::vector<int>& seen, int event) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    for (int e : Take(queue)) seen.push_back(e);
    for (int e : seen) {
      if (e == event) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

qtx::SocketAddress At(const sockaddr_in& address) {
  qtx::SocketAddress a;
  a.v4 = address;
  return a;
}

TEST(Iax2Client, DtmfCodesMapToTheirCharacters) {
  struct Row {
    int32_t code;
    int character;
  };
  const Row rows[] = {{qtx::audio::DTMF_0, '0'},    {qtx::audio::DTMF_9, '9'},      {qtx::audio::DTMF_ASTERISK, '*'},
                      {qtx::audio::DTMF_POUND, 35}, {qtx::audio::DTMF_A, 'A'},      {qtx::audio::DTMF_D, 'D'},
                      {qtx::audio::DTMF_BS, -1},    {qtx::audio::DTMF_UNKNOWN, -1}, {-1, -1}};
  for (const Row& row : rows) EXPECT_EQ(Iax2Client::DtmfCharacter(row.code), row.character) << row.code;

  qtx::hooktest::LogCapture log;
  Iax2Client client(Iax2Client::CLIENT_ORIG, nullptr, nullptr);
  EXPECT_EQ(client.DoCallDtmf(qtx::audio::DTMF_BS), -2);
  EXPECT_TRUE(log.Has("Iax2Client::DoCallDtmf: invalid DTMF code"));
  EXPECT_EQ(client.GetCommandQueue()->GetList()->count, 0) << "nothing sent";
  EXPECT_EQ(client.DoCallDtmf(qtx::audio::DTMF_POUND), 0);
  iax2::iax_node* chain = iax2::list_take_all(client.GetCommandQueue()->GetList(), 1);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->item->event, iax2::FTDTMFCMD);
  EXPECT_EQ(chain->item->value, 35u);
  iax2::node_chain_free(chain);
}

TEST(Iax2Client, RegistrationRunsOnceAtATimeAndEveryRunEndsWithQuit) {
  qtx::hooktest::LogCapture log;
  Iax2Manager manager(nullptr, nullptr);
  ASSERT_EQ(manager.Init(0), 0);
  peertest::Iax2Registrar registrar({});
  auto events = std::make_shared<Iax2Queue>(nullptr);
  std::vector<int> seen;
  {
    Iax2Client client(Iax2Client::CLIENT_REG, &manager, events);
    ASSERT_EQ(client.Register(At(registrar.address()), "alice", "secret", 60), 0);
    EXPECT_EQ(client.Register(At(registrar.address()), "alice", "secret", 60), -2);
    EXPECT_TRUE(log.Has("Iax2Client::InternalRegister: already running"));
    ASSERT_TRUE(WaitEvent(events, seen, iax2::REGACK));
    EXPECT_EQ(registrar.registrations(), 1);
    // Destroyed while its transaction still runs (until the refresh time).
  }
  ASSERT_TRUE(WaitEvent(events, seen, iax2::QUITCMD));
  EXPECT_EQ(seen.back(), iax2::QUITCMD);

  // A release on a fresh client: acknowledged by the registrar, reported as REGREL.
  seen.clear();
  auto release = std::make_unique<Iax2Client>(Iax2Client::CLIENT_REG, &manager, events);
  ASSERT_EQ(release->Unregister(At(registrar.address()), "alice", "secret"), 0);
  ASSERT_TRUE(WaitEvent(events, seen, iax2::QUITCMD));
  EXPECT_NE(std::find(seen.begin(), seen.end(), iax2::REGREL), seen.end());
  EXPECT_FALSE(registrar.saw_password());
  // Ended by itself: a new start frees the ended transaction and runs a new one.
  seen.clear();
  ASSERT_EQ(release->Register(At(registrar.address()), "alice", "secret", 60), 0);
  ASSERT_TRUE(WaitEvent(events, seen, iax2::REGACK));
  // Clients go before the manager's socket, as the call manager ends them.
  release.reset();
  manager.Destroy();
}

TEST(Iax2Client, StartsWithoutWhatTheyNeedAreRefused) {
  qtx::hooktest::LogCapture log;
  Iax2Client term(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(term.DoCallTerm(4), -2);
  EXPECT_TRUE(log.Has("Iax2Client::DoCallTerm: failed to create client"));
  Iax2Client reg(Iax2Client::CLIENT_REG, nullptr, nullptr);
  EXPECT_EQ(reg.Register(qtx::SocketAddress(), "alice", "secret", 60), -2);
  EXPECT_TRUE(log.Has("Iax2Client::InternalRegister: can't register client"));
  Iax2Client dst0(Iax2Client::CLIENT_DST0, nullptr, nullptr);
  EXPECT_EQ(dst0.DoDst0(nullptr), -2);
  EXPECT_TRUE(log.Has("Iax2Client::DoDst0: can't register destination 0 descriptor"));
}

}  // namespace
