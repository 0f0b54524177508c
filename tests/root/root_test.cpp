// The package root: its public names, their identity with the components' own entities, the
// one-time initialisation (observed in child processes, since it runs once per process) and the
// data cache kept out.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>
#include <vesmer.hpp>

#include "support/child_process.hpp"

// The root declares nothing of the data cache: with any of its classes declared, these aliases
// would not compile.
namespace vesmer {
using DataCache = int;
using FactorDataCache = int;
using KVJsonDB = int;
}  // namespace vesmer

namespace {

using vesmer::testing::run_child_test;

// Each name reaches its component's own entity.
static_assert(std::is_same_v<vesmer::sftp::SFTPClient, vesmer::utils::sftp::SFTPClient>);
static_assert(std::is_same_v<vesmer::logger::Logger, vesmer::utils::logger::Logger>);
static_assert(
    std::is_same_v<vesmer::quex_client::BaseStrategy, vesmer::quex::client_sdk::BaseStrategy>);
static_assert(std::is_same_v<vesmer::quex_client::Setting, vesmer::quex::client_sdk::Setting>);
static_assert(std::is_same_v<vesmer::quex_node::Node, vesmer::quex::node_sdk::Node>);
static_assert(
    std::is_same_v<vesmer::quex_node::ManagerSqlLite, vesmer::quex::node_sdk::ManagerSqlLite>);
static_assert(std::is_same_v<vesmer::protos::client_msg::PlaceOrder, pb_client::PlaceOrder>);
static_assert(std::is_same_v<vesmer::protos::node_msg::PlaceOrder, biz::msg::PlaceOrder>);
static_assert(std::is_same_v<vesmer::protos::node_msg::QryInstrumentReq,
                             biz::msg::management::QryInstrumentReq>);
static_assert(!std::is_same_v<vesmer::protos::client_msg::Order, vesmer::protos::node_msg::Order>);

TEST(PackageRoot, DeclaresTheFourteenPublicNamesInOrder) {
  const std::vector<std::string> names(vesmer::public_names.begin(), vesmer::public_names.end());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Vesmer", "Setting", "StarRocksSetting", "RedisSetting", "PostgresSetting",
                       "BarDataMatrix", "protos", "sftp", "logger", "SftpSetting",
                       "CronServerSetting", "CronTask", "quex_client", "quex_node"}));
}

TEST(PackageRoot, LoggerIsTheLoggingComponent) {
  // The process-wide object and the component's function are reached through the alias.
  EXPECT_EQ(&vesmer::logger::logger, &vesmer::utils::logger::logger);
  EXPECT_EQ(&vesmer::logger::min_level(), &vesmer::utils::logger::min_level());
  EXPECT_EQ(vesmer::logger::level_no("WARNING"), 30);
}

TEST(PackageRoot, ProtosReachesBothRegistriesAndTheNineSchemas) {
  EXPECT_EQ(vesmer::protos::client_msg::MSG_TYPE_MAP.at(2001).GetDescriptor(),
            pb_client::PlaceOrder::descriptor());
  EXPECT_EQ(vesmer::protos::node_msg::MSG_TYPE_MAP.at(2001).GetDescriptor(),
            biz::msg::PlaceOrder::descriptor());
  // A frame made through the root's names decodes to the same message.
  vesmer::protos::node_msg::LoginReq login;
  login.set_msg_type(vesmer::protos::node_msg::MsgType::login_req);
  login.set_node_name("n1");
  const auto back =
      vesmer::protos::node_msg::deserialize(vesmer::protos::node_msg::serialize(login));
  EXPECT_EQ(back->GetDescriptor(), biz::msg::LoginReq::descriptor());
}

constexpr const char* kScenario = "VESMER_ROOT_CHILD";
constexpr const char* kSchemas[] = {"client.proto",   "common.proto",   "management.proto",
                                    "position.proto", "query.proto",    "quote.proto",
                                    "signal.proto",   "strategy.proto", "trade.proto"};

// What a child process does, chosen by kScenario. It includes the root and touches nothing else
// before checking: the program's start-up alone has initialised the package.
TEST(PackageRootChild, DISABLED_Run) {
  const char* scenario = std::getenv(kScenario);
  if (scenario == nullptr) GTEST_SKIP() << "runs only as a child of PackageRootInit tests";
  const std::string which = scenario;
  if (which == "effects") {
    std::printf("env=<%s>\n", std::getenv("VESMER_LOG_LEVEL"));
    std::printf("min_level=<%s>\n", vesmer::logger::min_level().c_str());
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    for (const char* file : kSchemas) {
      std::printf("%s=%s\n", file, pool->FindFileByName(file) != nullptr ? "registered" : "none");
    }
    vesmer::logger::logger.info("written to standard error");
    vesmer::logger::logger.debug("below the level");
  } else if (which == "again") {
    // A second initialisation reads nothing again and writes nothing back.
    ::setenv("VESMER_LOG_LEVEL", "ERROR", 1);
    vesmer::initialize();
    vesmer::initialize();
    std::printf("env=<%s>\n", std::getenv("VESMER_LOG_LEVEL"));
    std::printf("min_level=<%s>\n", vesmer::logger::min_level().c_str());
    vesmer::logger::logger.debug("still at debug");
  }
}

TEST(PackageRootInit, StartUpSettlesTheLevelStartsStandardErrorAndRegistersTheSchemas) {
  const auto child = run_child_test("PackageRootChild.DISABLED_Run",
                                    {{kScenario, "effects"}, {"VESMER_LOG_LEVEL", std::nullopt}});
  ASSERT_TRUE(child.ok()) << child.err;
  EXPECT_NE(child.out.find("env=<INFO>\nmin_level=<INFO>\n"), std::string::npos) << child.out;
  for (const char* file : kSchemas) {
    EXPECT_NE(child.out.find(std::string(file) + "=registered"), std::string::npos) << file;
  }
  EXPECT_NE(child.err.find("[INFO]"), std::string::npos) << child.err;
  EXPECT_NE(child.err.find("written to standard error"), std::string::npos) << child.err;
  EXPECT_EQ(child.err.find("below the level"), std::string::npos) << child.err;
}

TEST(PackageRootInit, ASecondInitialisationChangesNothing) {
  const auto child = run_child_test("PackageRootChild.DISABLED_Run",
                                    {{kScenario, "again"}, {"VESMER_LOG_LEVEL", "DEBUG"}});
  ASSERT_TRUE(child.ok()) << child.err;
  EXPECT_NE(child.out.find("env=<ERROR>\nmin_level=<DEBUG>\n"), std::string::npos) << child.out;
  EXPECT_NE(child.err.find("still at debug"), std::string::npos) << child.err;
}

}  // namespace
