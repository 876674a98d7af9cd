/*
 * Appends the server's counters to a metrics page that the caller owns: first the totals that are
 * metrics of their own, then one metric for drops with a sample per reason. Each counter is loaded
 * separately while other threads may be counting, so the page is no snapshot of a single moment.
 */
#include "servers/rendezvous/rendezvous_counters.hpp"

#include "servers/common/metrics_text.hpp"

namespace ov {

void RendezvousCounters::write(MetricsText& m) const {
    m.counter("orvane_rendezvous_registrations_total", "Registers accepted.", registrations);
    m.counter("orvane_rendezvous_introductions_total",
              "Connects answered with introductions to both sides.", introductions);
    m.counter("orvane_rendezvous_unknown_host_total", "Connects for a host not registered.",
              unknownHost);
    m.counter("orvane_rendezvous_relay_pairs_total", "Relay pairs created.", relayPairs);
    m.counter("orvane_rendezvous_relayed_datagrams_total", "Datagrams relayed within pairs.",
              relayedDatagrams);
    m.counter("orvane_rendezvous_relayed_bytes_total", "Bytes of the datagrams relayed.",
              relayedBytes);
    m.counter("orvane_rendezvous_stun_answers_total", "STUN binding requests answered.",
              stunAnswers);
    // The samples below attach to this metric, so no other may be started between them. Summing
    // over the label gives all drops: 2 for source-rate and 1 for stun-rate make 3.
    m.metric("orvane_rendezvous_dropped_total", MetricsText::Type::Counter,
             "Datagrams dropped, by the limit or check that dropped them.");
    m.sample(droppedSourceRate, {{"reason", "source-rate"}});
    m.sample(droppedIntroductionRate, {{"reason", "introduction-rate"}});
    m.sample(droppedRegistrationFull, {{"reason", "registrations-full"}});
    m.sample(droppedBadRegister, {{"reason", "bad-register"}});
    m.sample(droppedRelay, {{"reason", "relay-not-allowed"}});
    m.sample(droppedRelayRate, {{"reason", "relay-rate"}});
    m.sample(droppedRelayUnconfirmed, {{"reason", "relay-unconfirmed"}});
    // Also counts a Register or Connect that fails to decode.
    m.sample(droppedOther, {{"reason", "not-for-the-server"}});
    m.sample(droppedStunRate, {{"reason", "stun-rate"}});
    m.sample(tokenInUse, {{"reason", "token-in-use"}});
}

}  // namespace ov
