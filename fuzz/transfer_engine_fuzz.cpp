// Arbitrary sequences of transfer packets, clock steps and local operations into one engine
// that saves into a temporary folder: it must not crash, create anything outside the folder,
// write a file beyond its announced size or hold more transfers than its bounds.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "transfer/transfer_engine.hpp"
#include "transfer/transfer_name.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxSavedBytes = 64 * 1024;  // larger offers are refused: bounded disk use

// Reads the fuzz input front to back; past its end every read gives zeros.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint64_t number(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = v << 8 | byte();
        }
        return v;
    }
    std::string text(size_t length) {
        std::string out;
        while (out.size() < length && !empty()) {
            out += static_cast<char>(byte());
        }
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct Folders {
    fs::path root = fs::temp_directory_path() / ("ov-transfer-fuzz-" + std::to_string(::getpid()));
    fs::path inbox = root / "inbox";
    fs::path source = root / "source.bin";
    Folders() {
        fs::create_directories(inbox);
        std::ofstream(source, std::ios::binary) << std::string(5000, 's');
    }
    ~Folders() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The size announced for the offer a file in the inbox came from: under its own name, or
// under the name it was numbered after ("a (2).txt" beside "a.txt"). Aborts for a stranger.
uint64_t announcedSize(const std::map<std::string, uint64_t>& announced, const std::string& file) {
    if (const auto it = announced.find(file); it != announced.end()) {
        return it->second;
    }
    const size_t open = file.rfind(" (");
    const size_t close = open == std::string::npos ? open : file.find(')', open);
    check(close != std::string::npos);
    const unsigned n = static_cast<unsigned>(std::stoul(file.substr(open + 2, close - open - 2)));
    for (const auto& [name, size] : announced) {
        if (ov::numberedTransferPath(name, n) == file) {
            return size;
        }
    }
    check(false);
    return 0;
}

bool isSafeComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= ov::kMaxSanitizedName &&
           name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

ov::Packet transferPacket(ov::PacketType type, uint32_t id) {
    ov::Packet p;
    p.type = static_cast<uint8_t>(type);
    p.transferId = id;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folders folders;
    Input in(data, size);
    int64_t now = 0;
    std::map<std::string, uint64_t> announced;  // largest size offered per saved file

    ov::TransferEngine::Callbacks callbacks;
    callbacks.incomingFile = [&](const std::string& name, uint64_t bytes) -> std::string {
        check(isSafeComponent(name));
        if (bytes > kMaxSavedBytes) {
            return {};
        }
        announced[name] = std::max(announced[name], bytes);
        return (folders.inbox / name).string();
    };
    {
        ov::TransferEngine engine([](const ov::Packet&) {}, callbacks, [&] { return now; }, 0);
        while (!in.empty()) {
            const uint32_t id = in.byte() % 8;  // few IDs, so transfers collide
            switch (in.byte() % 8) {
                case 0: {
                    auto p = transferPacket(ov::PacketType::TransferOffer, id);
                    p.transferKind = in.byte() % 4;
                    p.transferSize = in.number(3);
                    p.transferName = in.text(in.byte());
                    engine.handlePacket(p);
                    break;
                }
                case 1: {
                    auto p = transferPacket(ov::PacketType::TransferData, id);
                    const uint8_t shape = in.byte();
                    p.transferOffset = shape & 0x80 ? ~in.number(2) : in.number(3);
                    p.payload.assign(in.number(2) % 1500, shape);
                    engine.handlePacket(p);
                    break;
                }
                case 2: {
                    auto p = transferPacket(ov::PacketType::TransferAck, id);
                    p.transferOffset = in.number(3);
                    p.transferStatus = in.byte() % 4;
                    engine.handlePacket(p);
                    break;
                }
                case 3:
                    now += static_cast<int64_t>(in.number(2)) * ov::kMillisecond;
                    engine.service();
                    break;
                case 4:
                    engine.sendText(in.text(in.byte()));
                    break;
                case 5:
                    engine.sendFile(folders.source.string());
                    break;
                case 6:
                    engine.reset();
                    break;
                default: {
                    check(!engine.handlePacket(transferPacket(ov::PacketType::Ping, id)));
                    break;
                }
            }
            check(engine.incomingCount() <= ov::kMaxIncomingTransfers);
            check(engine.finishedCount() <= ov::kMaxFinishedTransfers);
        }
    }
    // Nothing beside the inbox and the source; nothing in it larger than it was announced.
    for (const auto& entry : fs::directory_iterator(folders.root)) {
        check(entry.path() == folders.inbox || entry.path() == folders.source);
    }
    for (const auto& entry : fs::directory_iterator(folders.inbox)) {
        const auto name = entry.path().filename().string();
        check(fs::file_size(entry.path()) <= announcedSize(announced, name));
        fs::remove(entry.path());
    }
    return 0;
}
