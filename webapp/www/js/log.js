// Console logging at the server's level (Python's numbers: 10 debug, 20 info, 30 warning, 40 error).

const level = Number(globalThis.QUOLVAR?.LOGGING_LEVEL ?? 30);

export const log = {
  debug: (...a) => level <= 10 && console.debug('[quolvar]', ...a),
  info: (...a) => level <= 20 && console.info('[quolvar]', ...a),
  warning: (...a) => level <= 30 && console.warn('[quolvar]', ...a),
  error: (...a) => level <= 40 && console.error('[quolvar]', ...a),
};
