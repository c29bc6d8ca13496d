# Sourced by the request benchmarks: a signed-in session (a token that is not expired) whose
# base URL is $1, in a config folder under $2, exported as XDG_CONFIG_HOME. No update check.
use_bench_session() {
    export CI=true XDG_CONFIG_HOME="$2/xdg"
    mkdir -p "$XDG_CONFIG_HOME/velto"
    local expires=$(($(date +%s) + 86400))
    printf '{"base_url":"%s","access_token":"bench","refresh_token":"bench","expires_at":%s,"refresh_expires_at":%s,"org_id":"bench"}\n' \
        "$1" "$expires" "$expires" >"$XDG_CONFIG_HOME/velto/config.json"
    chmod 600 "$XDG_CONFIG_HOME/velto/config.json"
}
