// Reading the card map from the semantic sidecar.
#include "vemora/digest/card_map.h"

#include "vemora/digest/id_sets.h"
#include "vemora/sem/sidecar.h"

namespace tolva::vemora::digest {

namespace {

Result<SemCard> card_of(const Stmt& row, int first) {
  SemCard card;
  TOLVA_TRY_ASSIGN(card.role, row.strict_text(first));
  TOLVA_TRY_ASSIGN(card.kind, row.strict_text(first + 1));
  TOLVA_TRY_ASSIGN(card.fact, row.strict_text(first + 2));
  return card;
}

SemCardMap probe_cards(Conn& sidecar, const IdSet& candidates) {
  SemCardMap cards;
  auto stmt = sidecar.prepare("SELECT role, kind, fact FROM sem_cards WHERE origin_node_id=?1");
  if (!stmt) return cards;
  for (int64_t id : candidates) {
    stmt->reset();
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row || !*row) continue;
    if (auto card = card_of(*stmt, 0)) cards[id] = std::move(*card);
  }
  return cards;
}

SemCardMap scan_cards(Conn& sidecar, const IdSet* candidates) {
  SemCardMap cards;
  auto stmt = sidecar.prepare("SELECT origin_node_id, role, kind, fact FROM sem_cards");
  if (!stmt) return cards;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->strict_int64(0);
    if (!id || (candidates && !candidates->contains(*id))) continue;
    if (auto card = card_of(*stmt, 1)) cards[*id] = std::move(*card);
  }
  return cards;
}

}  // namespace

SemCardMap read_card_map(Conn& sidecar, const IdSet* candidates) {
  if (candidates && candidates->size() <= kPointQueryLimit) return probe_cards(sidecar, *candidates);
  return scan_cards(sidecar, candidates);
}

SemCardMap load_card_map(Conn& main, const IdSet* candidates) {
  auto sidecar = sem::open_sem_ro(main);
  if (!sidecar) return {};
  return read_card_map(*sidecar, candidates);
}

}  // namespace tolva::vemora::digest
