// The package root: one include for the library's whole public surface, and the one-time
// initialisation of its components. An application includes this header, links vesmer::vesmer
// and finds every public name in namespace `vesmer`:
//
//   Vesmer, Setting, StarRocksSetting, RedisSetting, PostgresSetting, BarDataMatrix,
//   protos, sftp, logger, SftpSetting, CronServerSetting, CronTask, quex_client, quex_node
//
// Each name is its component's own entity, never a copy or a wrapper: the five component names
// are namespace aliases (`vesmer::logger` is the logging component, so the process-wide logging
// object is `vesmer::logger::logger` and the configurator `vesmer::logger::Logger`;
// `vesmer::protos` holds `client_msg`, `node_msg` and, through them, the generated types of the
// nine schema files); the other nine are the types themselves.
//
// Initialisation. `initialize()` settles the process-wide state of the chain, in this order:
// the logging component reads VESMER_LOG_LEVEL (default "INFO"), writes the resolved value back
// into the environment and has `logger` writing to standard error at that level; then
// client.proto, common.proto and the seven node schema files that follow it are registered in
// the process-wide Protocol Buffers descriptor pool (common.proto before every file that imports
// it). Nothing else: no connection, file or thread is opened. Any translation unit that includes
// this header makes the program initialise once at start-up, before `main`; later calls change
// nothing (the level is not read again). Thread-safe. When a step fails its error reaches the
// caller and the next call starts again from the first step.
//
// Warnings of the warehouse's schema. The warehouse connector of the original design silenced,
// process-wide, a runtime's warnings matching "Unknown schema content:.*". This library has no
// process-wide warning channel for such texts to pass through, so there is no filter to install
// and initialisation does not pretend to install one.
//
// The data cache (<vesmer/datacache.hpp>, library vesmer::datacache) stays outside: this header
// declares nothing of it and initialisation touches nothing of it.
//
// Example:
//   #include <vesmer.hpp>
//   int main() {
//     auto setting = std::make_shared<vesmer::Setting>();
//     vesmer::logger::logger.info("configured {}", vesmer::to_string(*setting));
//     vesmer::Vesmer facade(setting);
//   }
#pragma once

#include <array>
#include <string_view>

#include "vesmer/protos/client_msg.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/protos/frame.hpp"
#include "vesmer/protos/node_msg.hpp"
#include "vesmer/protos/node_msg_types.hpp"
#include "vesmer/quex/client_sdk.hpp"
#include "vesmer/quex/node_sdk.hpp"
#include "vesmer/setting.hpp"
#include "vesmer/utils/logger.hpp"
#include "vesmer/utils/sftp.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer {

// The five component names. `protos` is the namespace vesmer::protos itself.
namespace logger = utils::logger;
namespace sftp = utils::sftp;
namespace quex_client = quex::client_sdk;
namespace quex_node = quex::node_sdk;

// The public names, in the order the package declares them.
inline constexpr std::array<std::string_view, 14> public_names = {"Vesmer",
                                                                  "Setting",
                                                                  "StarRocksSetting",
                                                                  "RedisSetting",
                                                                  "PostgresSetting",
                                                                  "BarDataMatrix",
                                                                  "protos",
                                                                  "sftp",
                                                                  "logger",
                                                                  "SftpSetting",
                                                                  "CronServerSetting",
                                                                  "CronTask",
                                                                  "quex_client",
                                                                  "quex_node"};

// Runs the initialisation once per process; see the top of this header.
void initialize();

namespace detail {
// Initialises the package when the program starts, in any program that includes this header.
inline const bool kPackageInitialised = (initialize(), true);
}  // namespace detail

}  // namespace vesmer
