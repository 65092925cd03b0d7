// Reads the binary replies of measurement data: CBOR (RFC 8949) as the server writes it, with
// its RFC 8746 typed arrays, little-endian float64 (tag 86) and int64 (tag 79), read as
// Float64Array (whole numbers exact up to 2^53, as JSON.parse reads them). Indefinite lengths,
// other tags and half floats are not written by the server and are refused.

const TAG_FLOAT64_LE = 86;
const TAG_INT64_LE = 79;
const hostIsLittleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
const utf8 = new TextDecoder();

export class CborError extends Error {}

export function decodeCbor(buffer) {
  const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
  const reader = new Reader(bytes);
  const value = reader.item();
  if (reader.at !== bytes.length) throw new CborError(`CBOR: ${bytes.length - reader.at} bytes after the value`);
  return value;
}

class Reader {
  constructor(bytes) {
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    this.at = 0;
  }

  take(n) {
    if (this.at + n > this.bytes.length) throw new CborError('CBOR: the value is cut short');
    const from = this.at;
    this.at += n;
    return from;
  }

  argument(info) {
    if (info < 24) return info;
    const v = this.view;
    if (info === 24) return v.getUint8(this.take(1));
    if (info === 25) return v.getUint16(this.take(2));
    if (info === 26) return v.getUint32(this.take(4));
    if (info === 27) {
      const at = this.take(8);
      return v.getUint32(at) * 2 ** 32 + v.getUint32(at + 4);
    }
    throw new CborError(`CBOR: unsupported length (additional information ${info})`);
  }

  item() {
    const initial = this.view.getUint8(this.take(1));
    const major = initial >> 5;
    const info = initial & 31;
    if (major === 7) return this.simple(info);
    const n = this.argument(info);
    switch (major) {
      case 0: return n;
      case 1: return -1 - n;
      case 2: return this.bytes.slice(this.take(n), this.at);
      case 3: return utf8.decode(this.bytes.subarray(this.take(n), this.at));
      case 4: {
        const list = new Array(n);
        for (let i = 0; i < n; i++) list[i] = this.item();
        return list;
      }
      case 5: {
        const map = {};
        for (let i = 0; i < n; i++) {
          const key = this.item();
          map[key] = this.item();
        }
        return map;
      }
      default: return this.typedArray(n);
    }
  }

  simple(info) {
    const v = this.view;
    switch (info) {
      case 20: return false;
      case 21: return true;
      case 22: return null;
      case 23: return undefined;
      case 26: return v.getFloat32(this.take(4));
      case 27: return v.getFloat64(this.take(8));
      default: throw new CborError(`CBOR: unsupported simple value ${info}`);
    }
  }

  typedArray(tag) {
    if (tag !== TAG_FLOAT64_LE && tag !== TAG_INT64_LE) throw new CborError(`CBOR: unsupported tag ${tag}`);
    const initial = this.view.getUint8(this.take(1));
    if (initial >> 5 !== 2) throw new CborError(`CBOR: tag ${tag} needs a byte string`);
    const length = this.argument(initial & 31);
    if (length % 8) throw new CborError(`CBOR: tag ${tag} needs 8-byte elements`);
    const at = this.bytes.byteOffset + this.take(length);
    const n = length / 8;
    if (tag === TAG_FLOAT64_LE && hostIsLittleEndian) {
      // A view on the reply where it is aligned, else a copy.
      if (at % 8 === 0) return new Float64Array(this.bytes.buffer, at, n);
      return new Float64Array(this.bytes.buffer.slice(at, at + length));
    }
    const view = new DataView(this.bytes.buffer, at, length);
    const out = new Float64Array(n);
    if (tag === TAG_FLOAT64_LE) {
      for (let i = 0; i < n; i++) out[i] = view.getFloat64(8 * i, true);
    } else {
      for (let i = 0; i < n; i++) out[i] = view.getInt32(8 * i + 4, true) * 2 ** 32 + view.getUint32(8 * i, true);
    }
    return out;
  }
}
