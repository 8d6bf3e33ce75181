#!/usr/bin/env python3
"""The paired phone's half of the pairing crypto, written from the protocol alone with
python3-cryptography, so the tests check Kestrow's key schedule and sealed payloads against an
independent implementation.

Reads one JSON request on stdin and writes one JSON answer on stdout; bytes travel as hex.
  {"op": "derive", "transcript": {...}, "privateKey": <this end's ephemeral scalar>, "role": 1|2}
      -> the transcript bytes and digest, the six keys, the routing tag and the code
  {"op": "seal", "root": ..., "transcriptDigest": ..., "metadata": {...}, "plaintext": ..., "nonce": ...}
      -> {"nonce", "ciphertextAndTag"}
  {"op": "open", "root": ..., "transcriptDigest": ..., "associatedData": ..., "nonce": ..., "ciphertextAndTag": ...}
      -> {"plaintext"} or {"error": "authenticationFailed"}
"""
import hashlib
import hmac
import json
import struct
import sys
import uuid

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

DOMAIN = b"app.kestrow.remote-jit.pairing.v001\x00"
LABELS = [
    ("macToIPhoneRoot", b"mac-to-iphone-root\x00"),
    ("iphoneToMacRoot", b"iphone-to-mac-root\x00"),
    ("routingKey", b"routing\x00"),
    ("confirmationKey", b"pairing-confirmation\x00"),
    ("pairingCodeKey", b"pairing-code\x00"),
    ("revocationKey", b"revocation\x00"),
]
MESSAGE_LABEL = b"message\x00"


def hkdf(key, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(key)


def transcript_bytes(t):
    out = DOMAIN + b"\x01"
    for name in ("generationID", "challengeID", "macDeviceID", "iphoneDeviceID"):
        out += uuid.UUID(t[name]).bytes
    for name in ("macSigningPublicKeyX963", "iphoneSigningPublicKeyX963",
                 "macEphemeralPublicKeyX963", "iphoneEphemeralPublicKeyX963", "nonce"):
        out += bytes.fromhex(t[name])
    assert len(out) == 393
    return out


def pairing_code(key, transcript):
    counter = 0
    while True:
        mac = hmac.new(key, transcript + struct.pack(">I", counter), hashlib.sha256).digest()
        value = struct.unpack(">I", mac[:4])[0]
        if value < 4294000000:
            return "%06u" % (value % 1000000)
        counter += 1


def derive(request):
    t = request["transcript"]
    transcript = transcript_bytes(t)
    private = ec.derive_private_key(int(request["privateKey"], 16), ec.SECP256R1())
    peer_name = "iphoneEphemeralPublicKeyX963" if request["role"] == 1 else "macEphemeralPublicKeyX963"
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(t[peer_name]))
    shared = private.exchange(ec.ECDH(), peer)
    digest = hashlib.sha256(transcript).digest()
    answer = {"transcript": transcript.hex(), "transcriptDigest": digest.hex()}
    keys = {}
    for name, label in LABELS:
        keys[name] = hkdf(shared, digest, DOMAIN + label + transcript)
        answer[name] = keys[name].hex()
    answer["routingTag"] = hmac.new(keys["routingKey"], transcript, hashlib.sha256).digest()[:16].hex()
    answer["code"] = pairing_code(keys["pairingCodeKey"], transcript)
    return answer


def associated_data(m):
    return (DOMAIN + bytes([m["state"], m["sender"], m["recipient"]]) + uuid.UUID(m["recordID"]).bytes
            + bytes.fromhex(m["routingTag"]) + struct.pack(">Q", m["expiresAtMilliseconds"]))


def message_key(request, ad):
    salt = DOMAIN + bytes.fromhex(request["transcriptDigest"])
    return hkdf(bytes.fromhex(request["root"]), salt, MESSAGE_LABEL + ad)


def seal(request):
    ad = associated_data(request["metadata"])
    assert len(ad) == 79
    nonce = bytes.fromhex(request["nonce"])
    sealed = ChaCha20Poly1305(message_key(request, ad)).encrypt(nonce, bytes.fromhex(request["plaintext"]), ad)
    return {"nonce": nonce.hex(), "ciphertextAndTag": sealed.hex(), "associatedData": ad.hex()}


def open_payload(request):
    ad = bytes.fromhex(request["associatedData"])
    try:
        plain = ChaCha20Poly1305(message_key(request, ad)).decrypt(
            bytes.fromhex(request["nonce"]), bytes.fromhex(request["ciphertextAndTag"]), ad)
    except InvalidTag:
        return {"error": "authenticationFailed"}
    return {"plaintext": plain.hex()}


def main():
    request = json.load(sys.stdin)
    handlers = {"derive": derive, "seal": seal, "open": open_payload}
    json.dump(handlers[request["op"]](request), sys.stdout)


if __name__ == "__main__":
    main()
