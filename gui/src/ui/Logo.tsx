// The product logo: a teal rounded square with a white hexagon and a ring around a dot.
export function Logo({ size }: { size: number }) {
  return (
    <svg className="logo" width={size} height={size} viewBox="0 0 22 22" aria-hidden="true">
      <defs>
        <linearGradient id="varno-logo-g" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#5FD3C4" />
          <stop offset="1" stopColor="#2C9184" />
        </linearGradient>
      </defs>
      <rect x="0" y="0" width="22" height="22" rx="5" fill="url(#varno-logo-g)" />
      <polygon
        points="11,3.5 17.5,7.25 17.5,14.75 11,18.5 4.5,14.75 4.5,7.25"
        fill="none"
        stroke="#fff"
        strokeWidth="1.3"
      />
      <circle cx="11" cy="11" r="3.2" fill="none" stroke="#fff" strokeWidth="1.3" />
      <circle cx="11" cy="11" r="1.4" fill="#2C9184" />
    </svg>
  );
}
