export const s = "a\\b \"q\" ??= 1";
