// Attaches the emulated cards that the configuration file named by QV117B_CARDS describes,
// on the port bus's first access.
#include <cstdlib>

#include "qvemu.h"

namespace qvemu {

namespace {
std::vector<std::unique_ptr<Card>> &Configured() {
    // Allocated and never deleted, so program exit destroys neither the vector nor its cards;
    // DetachConfigured does that.
    static auto *cards = new std::vector<std::unique_ptr<Card>>();
    return *cards;
}
} // namespace

bool AttachConfigured(const Configuration &config, std::string *error) {
    // Every card is created before this function sets the clock or attaches anything, so a card
    // that cannot be made ends it with both untouched.
    std::vector<std::unique_ptr<Card>> made;
    std::vector<int> lines; // of each card made
    for (size_t i = 0; i < config.cards.size(); ++i) {
        const CardConfig &c = config.cards[i];
        if (!c.present)
            continue;
        int line = i < config.card_lines.size() ? config.card_lines[i] : 0;
        std::string why;
        auto card = Card::Create(c, &why);
        if (!card) {
            if (error)
                *error = config.path + ":" + std::to_string(line) + ": " + why;
            return false;
        }
        made.push_back(std::move(card));
        lines.push_back(line);
    }
    // Any other clock value leaves the mode as it is.
    if (config.system.clock == "real")
        PlatClockSetMode(PLAT_CLOCK_REAL);
    else if (config.system.clock == "virtual")
        PlatClockSetMode(PLAT_CLOCK_VIRTUAL);
    if (!config.system.firmware_dir.empty())
        PlatAddSearchDir(config.system.firmware_dir.c_str());
    // All cards attach or none stay: if the third one's ports are taken, i is 2 and cards 0 and 1
    // are detached before made destroys them.
    for (size_t i = 0; i < made.size(); ++i) {
        if (!Attach(*made[i])) {
            for (size_t j = 0; j < i; ++j)
                Detach(*made[j]);
            if (error)
                *error = config.path + ":" + std::to_string(lines[i]) + ": the ports of the card are taken";
            return false;
        }
    }
    // Moving the pointers leaves the attached Card objects at their addresses.
    for (auto &c : made)
        Configured().push_back(std::move(c));
    return true;
}

void DetachConfigured() { Configured().clear(); }

} // namespace qvemu

extern "C" void QvEmuAttachConfigured(void) {
    const char *path = std::getenv("QV117B_CARDS");
    // An unset or empty variable means no configured cards and no message.
    if (!path || !*path)
        return;
    qvemu::Configuration cfg;
    std::string error;
    // Attaching runs only after a successful load; a failure of either is reported, not returned.
    if (!qvemu::LoadConfig(path, &cfg, &error) || !qvemu::AttachConfigured(cfg, &error))
        PlatReport("%s", error.c_str());
}
