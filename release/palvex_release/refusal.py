"""A release that cannot be made: its reason is the last line the release
prints, "release refused: REASON"."""


class Refusal(Exception):
    def __init__(self, reason):
        super().__init__(reason)
        self.reason = reason
