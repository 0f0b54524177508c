// A stand-in for the trading system's strategy gateway and manager, small enough to run inside
// the example: it binds the gateway's three sockets for a strategy and the manager's socket for
// one node on loopback, logs both in, answers the node's two reference queries with one
// strategy and one instrument, forwards the strategy's PlaceOrder to the node and the node's
// order events, rejections and trade confirmations back to the strategy. Everything else it
// receives is dropped. Not part of the library: a real deployment runs the trading system's
// own gateway and manager.
#pragma once

#include <atomic>
#include <exception>
#include <string>
#include <zmq.hpp>

#include "timeline.hpp"

// What the manager tells the node about the one strategy and the one instrument of the example.
struct DeskBook {
  int strategy_id = 7;
  std::string strategy_name = "demo_momentum";
  std::string account_id = "SIM-ACC";
  std::string instrument_id = "600519.XSHG";
  std::string symbol = "Demo Liquor";
};

class Desk {
 public:
  Desk(DeskBook book, Timeline& timeline);

  // Endpoints for the strategy (quote, event, client) and for the node.
  const std::string& quote_url() const { return quote_url_; }
  const std::string& event_url() const { return event_url_; }
  const std::string& client_url() const { return client_url_; }
  const std::string& manager_url() const { return manager_url_; }

  // Serves until stop(); an error ends the loop and is kept for error().
  void run();
  void stop() { stop_ = true; }
  std::exception_ptr error() const { return error_; }

 private:
  void on_client(const std::string& peer, const std::string& frame);
  void on_manager(const std::string& peer, const std::string& frame);
  void send(zmq::socket_t& socket, const std::string& peer, const std::string& frame);

  DeskBook book_;
  Timeline& timeline_;
  zmq::context_t context_;
  zmq::socket_t quote_;
  zmq::socket_t event_;
  zmq::socket_t client_;
  zmq::socket_t manager_;
  std::string quote_url_, event_url_, client_url_, manager_url_;
  std::string strategy_peer_;  // the strategy's client and event identity, from its login
  std::string node_peer_;      // the node's identity, from its login
  std::atomic<bool> stop_{false};
  std::exception_ptr error_;
};
