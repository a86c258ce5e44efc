// The brand mark, the word mark and the maker lockup.
import { useId } from "react";
import { BRAND_FONT, BRAND_PALETTE, DARK_MARK_LETTERS, brand, type BrandTheme } from "./registry";

export interface BrandMarkProps {
  product: string;
  size?: number;
  theme?: BrandTheme;
  title?: string;
  decorative?: boolean;
  className?: string;
}

export function BrandMark({ product, size = 24, theme = "dark", title, decorative = false, className }: BrandMarkProps) {
  const entry = brand(product);
  const gradientId = `tessary-brand-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
  const fill = `url(#${gradientId})`;
  const panel = theme === "dark" ? BRAND_PALETTE.inkPanel : BRAND_PALETTE.paper;
  const firstLetter = theme === "dark" ? DARK_MARK_LETTERS : BRAND_PALETTE.paperPanelText;
  const label = title ?? entry.name;
  return (
    <svg
      viewBox="0 0 100 100"
      width={size}
      height={size}
      className={className}
      data-product={entry.id}
      focusable="false"
      {...(decorative ? { "aria-hidden": true } : { role: "img", "aria-label": label })}
    >
      <defs>
        <linearGradient id={gradientId} gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="100" y2="100">
          <stop offset="0" stopColor={entry.gradient[0]} />
          <stop offset="0.5" stopColor={entry.gradient[1]} />
          <stop offset="1" stopColor={entry.gradient[2]} />
        </linearGradient>
      </defs>
      <rect x="0" y="0" width="100" height="100" rx="25" fill={fill} />
      <rect x="5.5" y="5.5" width="89" height="89" rx="19" fill={panel} />
      <text
        x="50"
        y="50"
        textAnchor="middle"
        dominantBaseline="central"
        fontFamily={BRAND_FONT}
        fontWeight={800}
        fontSize={44}
        letterSpacing={-1.8}
      >
        <tspan fill={firstLetter}>{entry.letters.slice(0, 1)}</tspan>
        <tspan fill={fill}>{entry.letters.slice(1)}</tspan>
      </text>
    </svg>
  );
}

export interface WordMarkProps {
  product: string;
  size?: number;
  theme?: BrandTheme;
  className?: string;
}

export function WordMark({ product, size = 16, theme = "dark", className }: WordMarkProps) {
  const entry = brand(product);
  const before = entry.name.slice(0, entry.accentFrom);
  const accent = entry.name.slice(entry.accentFrom, entry.accentFrom + entry.accentLength);
  const after = entry.name.slice(entry.accentFrom + entry.accentLength);
  return (
    <span
      data-product={entry.id}
      className={className}
      style={{
        fontFamily: BRAND_FONT,
        fontWeight: 800,
        fontSize: size,
        letterSpacing: "-0.035em",
        lineHeight: 1,
        whiteSpace: "nowrap",
        color: theme === "dark" ? BRAND_PALETTE.textOnDark : BRAND_PALETTE.textOnLight,
      }}
    >
      {before}
      <span
        style={{
          backgroundImage: `linear-gradient(90deg, ${entry.gradient.join(", ")})`,
          WebkitBackgroundClip: "text",
          backgroundClip: "text",
          color: "transparent",
        }}
      >
        {accent}
      </span>
      {after}
    </span>
  );
}

export interface MakerLockupProps {
  height?: number;
  theme?: BrandTheme;
  wordmark?: boolean;
  className?: string;
}

export function MakerLockup({ height = 24, theme = "dark", wordmark = true, className }: MakerLockupProps) {
  return (
    <span className={`inline-flex items-center ${className ?? ""}`} style={{ gap: Math.round(0.4 * height) }}>
      <BrandMark product="korvane" size={height} theme={theme} decorative={wordmark} title={wordmark ? undefined : brand("korvane").name} />
      {wordmark && <WordMark product="korvane" size={Math.round(0.66 * height)} theme={theme} />}
    </span>
  );
}
