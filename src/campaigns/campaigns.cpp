#include "campaigns/campaigns.h"

namespace velto {

Result<void> run_campaigns(const CampaignsCommand& /*command*/) {
    return error("`velto campaigns` is not available yet");
}

}  // namespace velto
