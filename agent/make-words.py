#!/usr/bin/env python3
"""Writes words.txt: the 2,048 short words of the agent's pairing codes.

Each word is two syllables of a consonant and a vowel (four letters), chosen from a fixed set of
sounds that are easy to say and to type, so a six-word code carries 66 bits and reads aloud well.
The list is fully determined by this script: run it again and the file does not change.
"""
import hashlib
import pathlib

CONSONANTS = "bdfgklmnprstvz"  # no c, q, x, h, j, w, y: ambiguous when spoken
VOWELS = "aeiou"
# Spellings we would rather not hand to anyone as part of a code.
AVOID = {"nazi", "rape", "kike", "dumb", "pube", "sexo", "porn", "fuku", "fuki", "sadi",
         "kaka", "titi", "pipi", "popo", "bubu", "dodo", "mama", "papa", "nono", "lolo",
         "kuku", "gogo", "didi", "fifi", "mimi", "nini", "sisi", "vivi", "zizi", "rere"}


def main() -> None:
    syllables = [c + v for c in CONSONANTS for v in VOWELS]
    words = sorted({a + b for a in syllables for b in syllables} - AVOID)
    # Keep a deterministic, evenly spread subset of exactly 2,048.
    ranked = sorted(words, key=lambda w: hashlib.sha256(("pulseharbor-words:" + w).encode()).digest())
    chosen = sorted(ranked[:2048])
    assert len(chosen) == 2048 and len(set(chosen)) == 2048
    out = pathlib.Path(__file__).with_name("words.txt")
    out.write_text("\n".join(chosen) + "\n", encoding="ascii")


if __name__ == "__main__":
    main()
