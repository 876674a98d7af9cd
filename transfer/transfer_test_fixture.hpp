#pragma once
// Test helpers for the transfer engine: a temporary folder, an injected clock, a link with
// loss, duplication and reordering between two engines, and a recorder of callbacks.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "transfer/transfer_engine.hpp"

namespace ov::test {

inline std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// UTF-8 text as a path (a plain std::string would be read in the ANSI code page on Windows).
inline std::filesystem::path fsPath(const std::string& utf8Path) {
    return std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end()));
}

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
  public:
    TempFolder() {
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        do {
            path_ = base / ("ov-transfer-" + std::to_string(seed()));
        } while (!std::filesystem::create_directory(path_));
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return utf8(path_ / fsPath(name)); }

    // Names of the regular files directly in the folder, sorted.
    std::vector<std::string> list() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(utf8(entry.path().filename()));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path path_;
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(fsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(fsPath(path), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

struct FakeClock {
    int64_t now = 0;
    TransferEngine::Clock function() {
        return [this] { return now; };
    }
    void advanceMs(int64_t ms) { now += ms * kMillisecond; }
};

struct ProgressEvent {
    std::string name;
    uint64_t done;
    uint64_t total;
    bool receiving;
    bool operator==(const ProgressEvent&) const = default;
};

// Everything one engine reported, and callbacks that record it.
struct Events {
    std::vector<std::string> clipboard;
    std::vector<std::pair<std::string, uint64_t>> offered;  // incomingFile arguments
    std::vector<std::string> received;
    std::vector<std::string> sent;
    std::vector<std::string> errors;
    std::vector<ProgressEvent> progress;

    // saveTo empty: no incomingFile slot, so every file is refused.
    TransferEngine::Callbacks callbacks(const TempFolder* saveTo) {
        TransferEngine::Callbacks c;
        c.clipboardReceived = [this](const std::string& text) { clipboard.push_back(text); };
        if (saveTo) {
            c.incomingFile = [this, saveTo](const std::string& name, uint64_t size) {
                offered.emplace_back(name, size);
                return saveTo->file(name);
            };
        }
        c.fileReceived = [this](const std::string& path) { received.push_back(path); };
        c.fileSent = [this](const std::string& name) { sent.push_back(name); };
        c.transferError = [this](const std::string& text) { errors.push_back(text); };
        c.progress = [this](const std::string& name, uint64_t done, uint64_t total, bool in) {
            progress.push_back({name, done, total, in});
        };
        return c;
    }
};

// Carries packets between engine 0 and engine 1, each after a random delay (which reorders
// them), some dropped and some duplicated, all drawn from a fixed seed.
class TestLink {
  public:
    struct Conditions {
        double loss = 0;
        double duplication = 0;
        int64_t minDelayMs = 0;
        int64_t maxDelayMs = 0;
    };

    TestLink(FakeClock& clock, Conditions conditions, uint32_t seed)
        : clock_(clock), conditions_(conditions), rng_(seed) {}

    // The send function of engine `from`.
    TransferEngine::SendFunction sender(int from) {
        return [this, from](const Packet& packet) { enqueue(1 - from, packet); };
    }
    void attach(TransferEngine& first, TransferEngine& second) {
        engines_[0] = &first;
        engines_[1] = &second;
    }

    // Delivers every packet due by now, earliest first.
    void deliverDue() {
        while (!queue_.empty() && queue_.begin()->first.first <= clock_.now) {
            auto node = queue_.extract(queue_.begin());
            const auto& [to, packet] = node.mapped();
            ++delivered_;
            engines_[to]->handlePacket(packet);
        }
    }

    // Advances the clock 1 ms at a time, delivering packets and running both services every
    // 20 ms, until done() or limitMs of simulated time; returns done().
    bool runUntil(const std::function<bool()>& done, int64_t limitMs) {
        for (int64_t ms = 0; ms < limitMs && !done(); ++ms) {
            clock_.advanceMs(1);
            deliverDue();
            if (clock_.now % kTransferServiceInterval == 0) {
                engines_[0]->service();
                engines_[1]->service();
            }
        }
        return done();
    }

    // Packets handed to each direction, by type, before any loss.
    size_t count(int from, PacketType type) const { return counts_[from][type]; }
    std::vector<Packet>& log(int from) { return logs_[from]; }
    void keepLog(bool keep) { keepLog_ = keep; }

  private:
    void enqueue(int to, const Packet& packet) {
        const int from = 1 - to;
        ++counts_[from][static_cast<PacketType>(packet.type)];
        if (keepLog_) {
            logs_[from].push_back(packet);
        }
        std::uniform_real_distribution<double> chance(0, 1);
        if (chance(rng_) < conditions_.loss) {
            return;
        }
        const int copies = chance(rng_) < conditions_.duplication ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            std::uniform_int_distribution<int64_t> delay(conditions_.minDelayMs,
                                                         conditions_.maxDelayMs);
            const int64_t due = clock_.now + delay(rng_) * kMillisecond;
            queue_.emplace(std::make_pair(due, sequence_++), std::make_pair(to, packet));
        }
    }

    FakeClock& clock_;
    Conditions conditions_;
    std::mt19937 rng_;
    TransferEngine* engines_[2] = {nullptr, nullptr};
    std::map<std::pair<int64_t, uint64_t>, std::pair<int, Packet>> queue_;
    uint64_t sequence_ = 0;
    uint64_t delivered_ = 0;
    mutable std::map<PacketType, size_t> counts_[2];
    std::vector<Packet> logs_[2];
    bool keepLog_ = false;
};

// Records what one engine sends, for tests that play the peer by hand.
struct PacketRecorder {
    std::vector<Packet> packets;
    TransferEngine::SendFunction function() {
        return [this](const Packet& packet) { packets.push_back(packet); };
    }
    std::vector<Packet> take(PacketType type) {
        std::vector<Packet> out;
        for (const Packet& p : packets) {
            if (p.type == static_cast<uint8_t>(type)) {
                out.push_back(p);
            }
        }
        return out;
    }
};

inline Packet offerPacket(uint32_t id, uint8_t kind, uint64_t size, const std::string& name) {
    Packet p;
    p.type = static_cast<uint8_t>(PacketType::TransferOffer);
    p.transferId = id;
    p.transferKind = kind;
    p.transferSize = size;
    p.transferName = name;
    return p;
}

inline Packet dataPacket(uint32_t id, uint64_t offset, const std::string& bytes) {
    Packet p;
    p.type = static_cast<uint8_t>(PacketType::TransferData);
    p.transferId = id;
    p.transferOffset = offset;
    p.payload.assign(bytes.begin(), bytes.end());
    return p;
}

inline Packet ackPacket(uint32_t id, uint64_t bytes, uint8_t status) {
    Packet p;
    p.type = static_cast<uint8_t>(PacketType::TransferAck);
    p.transferId = id;
    p.transferOffset = bytes;
    p.transferStatus = status;
    return p;
}

}  // namespace ov::test
