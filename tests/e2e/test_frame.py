"""The program frame: version, exit statuses."""


def test_version_flags(velto):
    for flag in ("-v", "--version", "-V"):
        proc = velto.run(flag)
        assert proc.returncode == 0
        assert proc.stdout_text == "velto 0.54.0\n"
        assert proc.stderr_text == ""
